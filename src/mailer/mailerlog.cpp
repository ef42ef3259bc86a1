/*
 * Reads a mailer's log once it is written. It finds whether a session started and ended and when
 * it ended, takes the last non-blank line before "End of Session" as the mailer's own account of
 * the outcome, and sorts that line into a verdict by the phrases it holds. mailerFailureReason and
 * outcomeLine walk the lines the same way, and mailerFailureDetail trims the former's lead-in.
 * importedMailerLogPath gives the name the import leaves a log under.
 */
#include "mailer/mailerlog.h"

#include "common/ansi.h"
#include "common/texthelpers.h"

namespace {

const QString StartMarker = QStringLiteral("Start of Session");
const QString EndMarker = QStringLiteral("End of Session");

} // namespace

QDateTime mailerLogStamp(const QString &line)
{
    // The whole stamp takes nineteen characters. Only the digit fields are copied into a fixed
    // pattern and the separators at positions 4, 7, 10, 13 and 16 are not looked at, so non-digits
    // in a field give an invalid time.
    if (line.size() < 19)
        return {};
    const QString text = line.mid(0, 4) + QLatin1Char('/') + line.mid(5, 2) + QLatin1Char('/') + line.mid(8, 2)
        + QLatin1Char(' ') + line.mid(11, 2) + QLatin1Char(':') + line.mid(14, 2) + QLatin1Char(':') + line.mid(17, 2);
    return QDateTime::fromString(text, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

MailerLogScan scanMailerLog(const QString &text, const QDateTime &openedAt)
{
    MailerLogScan scan;
    scan.logTime = openedAt;
    QStringList lines = Ansi::splitLines(text);
    if (lines.isEmpty())
        return scan;
    // With no comma the whole first line is dropped; with one, only what precedes it, so a marker
    // later on that line still counts.
    const qsizetype comma = lines.first().indexOf(QLatin1Char(','));
    if (comma < 0)
        lines.removeFirst();
    else
        lines.first() = lines.first().mid(comma + 1);
    for (const QString &line : std::as_const(lines)) {
        if (line.contains(StartMarker))
            scan.started = true;
        if (line.contains(EndMarker)) {
            scan.ended = true;
            if (const QDateTime stamp = mailerLogStamp(line); stamp.isValid())
                scan.logTime = stamp;
        }
    }
    return scan;
}

QString mailerFailureReason(const QString &log)
{
    const QStringList lines = Ansi::splitLines(log);
    QString last;
    for (const QString &line : lines) {
        if (line.contains(EndMarker))
            break;
        // When no "End of Session" line exists, the result is the log's last non-blank line.
        if (!isBlank(line))
            last = line;
    }
    // The stamp "YYYY.MM.DD HH:MM:SS: " says nothing the operations log does not.
    if (last.size() > 21 && last[4] == u'.' && last[19] == u':')
        last = last.mid(21);
    return last.trimmed();
}

namespace {

// The line before "End of Session", where the mailer states the outcome; empty when the
// session never ended.
QString outcomeLine(const QString &log)
{
    const QStringList lines = Ansi::splitLines(log);
    QString last;
    for (const QString &line : lines) {
        if (line.contains(EndMarker))
            return last;
        if (!isBlank(line))
            last = line;
    }
    return {};
}

} // namespace

MailerLogVerdict mailerLogVerdict(const QString &log)
{
    // Without the marker outcomeLine returns empty, which would fall through to Permanent, so the
    // marker is tested first; a marker with no non-blank line before it still ends as Permanent.
    if (!log.contains(EndMarker))
        return MailerLogVerdict::Unknown;
    const QString line = outcomeLine(log);
    if (line.contains(QStringLiteral("Message accepted by the server")))
        return MailerLogVerdict::Accepted;
    if (line.contains(QStringLiteral("Message not sent (relay failure)")))
        return MailerLogVerdict::RelayRefused;
    if (line.contains(QStringLiteral("Message not sent after"))
        || line.contains(QStringLiteral("Message not sent (the relay asked to slow down)"))
        || line.contains(QStringLiteral("cannot write the log")))
        return MailerLogVerdict::Temporary;
    return MailerLogVerdict::Permanent;
}

QString mailerFailureDetail(const QString &log)
{
    QString reason = mailerFailureReason(log);
    // "Message not sent after 1 try: <reason>" / "Message not sent (permanent failure): <reason>"
    if (reason.startsWith(QStringLiteral("Message not sent"))) {
        const qsizetype colon = reason.indexOf(QStringLiteral(": "));
        // colon > 0: a reason with no ": " after its lead-in is kept whole.
        if (colon > 0)
            reason = reason.mid(colon + 2);
    }
    return reason;
}

QString importedMailerLogPath(const QString &mailerLogPath)
{
    const qsizetype slash = mailerLogPath.lastIndexOf(QLatin1Char('/'));
    // With no slash lastIndexOf gives -1, so the whole path is the name; "dir/lb0001.tm1" becomes
    // "dir/LB0001.BOK", and any other extension stays, upper-cased, before ".BOK".
    QString name = mailerLogPath.mid(slash + 1).toUpper();
    if (name.endsWith(QStringLiteral(".TM1")))
        name.chop(4);
    return mailerLogPath.left(slash + 1) + name + QStringLiteral(".BOK");
}

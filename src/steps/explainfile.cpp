/*
 * Gathers everything known about one request file of the queue, from its stem. The queue entries
 * sharing that stem give their states and times. The operations log lines naming the file are
 * collected with the mailer parameter lines written just before them. The mailer logs those lines
 * point to give a verdict and the relay's replies. For a file still waiting, the retry deadlines
 * give its first failure and retry limit. explainRequestFile runs these in that order, and an
 * empty queue directory, operations log or log directory skips its own part.
 */
#include "steps/explainfile.h"

#include "common/ansi.h"
#include "delivery/retrydeadlines.h"
#include "mailer/mailerlog.h"
#include "queue/filenames.h"
#include "queue/queuefiles.h"
#include "run/passconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>

namespace {

// An unreadable directory gives an empty list.
QList<QueuedFileState> queuedFiles(const QString &queueDir, const QString &stem)
{
    QList<QueuedFileState> found;
    DIR *d = ::opendir(QFile::encodeName(queueDir).constData());
    if (!d)
        return found;
    while (const dirent *entry = ::readdir(d)) {
        const QString name = decodeFileName(QByteArray(entry->d_name));
        // Skips names with another stem and the bare stem itself. Since requestStem strips only
        // .txt, .okk and .err, only files with one of these extensions get through.
        if (requestStem(name).compare(stem, Qt::CaseInsensitive) != 0 || name.compare(stem, Qt::CaseInsensitive) == 0)
            continue;
        // For example, stem "A1" and name "a1.OKK" give "okk", so the file is Sent. A .txt file
        // stays Waiting.
        const QString extension = name.mid(stem.size() + 1).toLower();
        QueuedFileState file { name, QueuedFileState::State::Waiting, {} };
        if (extension == QStringLiteral("okk"))
            file.state = QueuedFileState::State::Sent;
        else if (extension == QStringLiteral("err"))
            file.state = QueuedFileState::State::Failed;
        const QFileInfo info(QFile::decodeName(queueFilePath(queueDir, name)));
        // A rename changes only the inode's time: that is when the file was sent or failed.
        file.changed = file.state == QueuedFileState::State::Waiting ? info.lastModified() : info.metadataChangeTime();
        found.append(file);
    }
    ::closedir(d);
    return found;
}

QStringList logLinesOf(const QString &path)
{
    QStringList lines;
    // The rotated ".1" file is read before the current one, so the lines run oldest first. An
    // unreadable file is skipped, and blank lines are dropped.
    for (const QString &file : { path + QStringLiteral(".1"), path }) {
        if (const Result<QString> text = Ansi::readText(file))
            lines << text->split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    }
    return lines;
}

// The lines that name the file, each with the mailer parameters written just before it.
QStringList linesAbout(const QStringList &lines, const QString &stem)
{
    // The stem is escaped so its characters match literally. The stem must not follow a word
    // character or dot, and its extension must not run on into a word. With stem "a1", "a1.okk"
    // matches but "ba1.txt" and "x.a1.txt" do not.
    const QRegularExpression names(
        QStringLiteral("(?<![\\w.])") + QRegularExpression::escape(stem) + QStringLiteral("\\.(txt|okk|err)(?![\\w])"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList about;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!names.match(lines[i]).hasMatch())
            continue;
        qsizetype first = i;
        // Walks back over the run of parameter lines just before the mention.
        while (first > 0 && lines[first - 1].contains(QStringLiteral("Parametro de ")))
            --first;
        for (qsizetype j = first; j <= i; ++j) {
            // Skips lines already taken, so a parameter block shared by two mentions appears once,
            // in first-seen order.
            if (!about.contains(lines[j]))
                about << lines[j];
        }
    }
    return about;
}

QString verdictText(MailerLogVerdict verdict)
{
    switch (verdict) {
    case MailerLogVerdict::Accepted:
        return QStringLiteral("aceita pelo servidor");
    case MailerLogVerdict::Temporary:
        return QStringLiteral("falha temporária");
    case MailerLogVerdict::Permanent:
        return QStringLiteral("recusada");
    case MailerLogVerdict::RelayRefused:
        return QStringLiteral("servidor SMTP não pôde ser usado (nada enviado)");
    case MailerLogVerdict::Unknown:
        break;
    }
    // Unknown, and any value not listed, ends here.
    return QStringLiteral("sem desfecho no log");
}

// The relay's replies about the message (from MAIL FROM on), and any refusal before it.
QStringList relayReplies(const QString &log)
{
    QStringList replies;
    bool inMessage = false;
    for (const QString &line : log.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        // Once MAIL FROM is seen, every later reply is kept.
        if (line.contains(QStringLiteral(">> MAIL FROM"), Qt::CaseInsensitive))
            inMessage = true;
        const qsizetype at = line.indexOf(QStringLiteral("<< "));
        // Before that, only replies whose code starts with 4 or 5 are kept. For example, "<< 250
        // ok" is dropped there but "<< 421 busy" is kept, from "<< " on.
        const bool refusal = at >= 0 && (line.mid(at + 3, 1) == u'4' || line.mid(at + 3, 1) == u'5');
        if (at >= 0 && (inMessage || refusal))
            replies << line.mid(at);
    }
    return replies;
}

QList<MailerLogAccount> mailerLogsNamed(const QStringList &lines)
{
    // The lazy capture ends at the first ".tm1" that " -timestamp" follows.
    static const QRegularExpression named(QStringLiteral(" -log (.+?\\.tm1) -timestamp"));
    QList<MailerLogAccount> accounts;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = named.match(line);
        if (!match.hasMatch())
            continue;
        MailerLogAccount account;
        account.path = match.captured(1);
        const QString imported = importedMailerLogPath(account.path);
        // The path as written comes first, then its imported copy, then none. A log with neither,
        // or one that cannot be read, is listed with present false and no verdict.
        const QString present = QFileInfo::exists(account.path) ? account.path
            : QFileInfo::exists(imported)                       ? imported
                                                                : QString();
        const Result<QString> text = present.isEmpty() ? Result<QString>(QString()) : Ansi::readText(present);
        account.present = !present.isEmpty() && text.has_value();
        if (account.present) {
            const MailerLogVerdict verdict = mailerLogVerdict(*text);
            account.verdict = verdictText(verdict);
            if (verdict != MailerLogVerdict::Accepted)
                account.reason = mailerFailureDetail(*text);
            account.replies = relayReplies(*text);
        }
        accounts.append(account);
    }
    return accounts;
}

} // namespace

// Drops any directory part, then strips one of the three extensions, in any case, as in
// "dir/A1.TXT" to "A1". A name that is only an extension, such as ".txt", is kept whole.
QString requestStem(const QString &name)
{
    const QString base = QFileInfo(name).fileName();
    for (const QString &ext : { QStringLiteral(".txt"), QStringLiteral(".okk"), QStringLiteral(".err") }) {
        if (base.size() > ext.size() && base.endsWith(ext, Qt::CaseInsensitive))
            return base.left(base.size() - ext.size());
    }
    return base;
}

FileExplanation explainRequestFile(const PassConfig &config, const QString &name, const QString &operationsLog)
{
    FileExplanation explanation;
    const QString stem = requestStem(name);
    if (stem.isEmpty())
        return explanation;
    if (!config.queueDir.isEmpty())
        explanation.files = queuedFiles(config.queueDir, stem);
    explanation.operationsLog = operationsLog;
    if (!operationsLog.isEmpty())
        explanation.logLines = linesAbout(logLinesOf(operationsLog), stem);
    // Only the log lines about this file are searched for mailer logs.
    explanation.mailerLogs = mailerLogsNamed(explanation.logLines);
    if (config.logDir.isEmpty())
        return explanation;
    RetryDeadlines deadlines(retryDeadlinesPath(config.logDir));
    deadlines.load();
    for (const QueuedFileState &file : explanation.files) {
        const QDateTime first = deadlines.firstFailure(file.name);
        if (file.state == QueuedFileState::State::Waiting && first.isValid()) {
            explanation.firstFailure = first;
            // The cast to qint64 comes before the multiplication, so the seconds do not overflow
            // int. For example, 48 retry hours give the first failure plus 172800 s. When several
            // waiting files have a first failure, the last one met sets both fields.
            explanation.retryUntil = first.addSecs(qint64(config.settings.retryHours()) * 3600);
        }
    }
    return explanation;
}

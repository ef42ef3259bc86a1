#include "mailer/mailerinvocation.h"

#include "common/texthelpers.h"

#include <QDir>

#include <mailerprotocol.h>

using namespace blat::protocol;

namespace {

// Appends one option to the logged text and to the argument list.
void option(MailerInvocation &inv, const QString &name, const QString &value, const QString &logged)
{
    inv.sendText += QLatin1Char(' ') + name + QLatin1Char(' ') + logged;
    inv.sendArgs << name << value;
}

void option(MailerInvocation &inv, const QString &name, const QString &value)
{
    option(inv, name, value, value);
}

// A blank typed before a server name or an address ("  127.0.0.1") is no part of it: the
// mailer gets the value trimmed, the log the value right-trimmed as it always showed it.
void trimmedOption(MailerInvocation &inv, const QString &name, const QString &value)
{
    option(inv, name, trimBlanks(value), rightTrimBlanks(value));
}

// A relative path the mailer would read as one of its options ("-install") goes as
// "./-install": the same file, never an option.
QString notAnOption(const QString &path)
{
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

// The identity of a file as the guard checked it goes on the argument list only: it is no
// part of the logged command, whose text stays as it always was.
void addFileIdentity(MailerInvocation &inv, const QString &name, const QString &file, const QString &identity)
{
    if (!isBlank(file) && !identity.isEmpty())
        inv.sendArgs << name << identity;
}

QString mailerLogName(const QDateTime &stamp, const QString &nnnn)
{
    return QStringLiteral("LB") + stamp.toString(QStringLiteral("yyyyMMddHHmmss")) + nnnn + QStringLiteral(".tm1");
}

} // namespace

void useMailerLog(MailerInvocation &inv, const QString &mailerLogPath)
{
    if (mailerLogPath == inv.mailerLogPath)
        return;
    const qsizetype at = inv.sendArgs.lastIndexOf(QStringLiteral("-log"));
    if (at >= 0 && at + 1 < inv.sendArgs.size())
        inv.sendArgs[at + 1] = mailerLogPath;
    inv.sendText.replace(QStringLiteral(" -log ") + inv.mailerLogPath + QLatin1Char(' '),
        QStringLiteral(" -log ") + mailerLogPath + QLatin1Char(' '));
    inv.mailerLogPath = mailerLogPath;
}

QString freeMailerLogPath(const QString &logDir, const QDateTime &stamp, qint64 sequence)
{
    const QDir dir(logDir);
    QString first;
    for (qint64 n = sequence; n < sequence + 10000; ++n) {
        const QString name = mailerLogName(stamp, sequenceText(n));
        if (first.isEmpty())
            first = name;
        QString stem = name.toUpper();
        stem.chop(4);
        if (!dir.exists(name) && !dir.exists(stem + QStringLiteral(".TM1"))
            && !dir.exists(stem + QStringLiteral(".BOK")) && !dir.exists(stem + QStringLiteral(".bok")))
            return dir.filePath(name);
    }
    return dir.filePath(first);
}
QString sequenceText(qint64 sequence)
{
    return (QStringLiteral("0000") + QString::number(sequence)).right(4);
}

namespace {

// Secrets go to the mailer on its standard input ("-pw -", "-xoauth2 -"), never on a command
// line another local user could read in the process list.
void addLoginOptions(MailerInvocation &inv, const MailerSettings &s)
{
    if (!s.bearerToken.isEmpty()) {
        if (!isBlank(s.user))
            trimmedOption(inv, QStringLiteral("-u"), s.user);
        option(inv, QLatin1String(kXoauth2Option), QLatin1String(kPasswordFromInput), maskedSecret(s.bearerToken));
        inv.passwordInput = s.bearerToken;
        inv.bearer = true;
        return;
    }
    if (!isBlank(s.password) && !isBlank(s.user))
        trimmedOption(inv, QStringLiteral("-u"), s.user);
    if (!isBlank(s.password)) {
        option(inv, QStringLiteral("-pw"), QLatin1String(kPasswordFromInput), maskedSecret(s.password));
        inv.passwordInput = rightTrimBlanks(s.password);
    }
}

} // namespace

MailerInvocation buildMailerInvocation(const MailRequest &request, const MailerSettings &s, const QDateTime &stamp)
{
    MailerInvocation inv;
    const QString nnnn = sequenceText(request.sequence);
    const bool htmlSubject = request.subject.startsWith(QLatin1Char('#'));
    const bool readyBody = request.body.startsWith(QLatin1Char('#'));
    const QDir logDir(s.logDir);

    // Profile step: only the server values; the password never goes on a command line the
    // mailer ignores anyway.
    inv.profileText = QStringLiteral(" -install");
    inv.profileArgs << QStringLiteral("-install");
    const QString *profileValues[] = { &s.server, &s.user, &s.password, &s.tries, &s.port };
    for (const QString *value : profileValues) {
        if (isBlank(*value))
            continue;
        const bool secret = value == &s.password;
        inv.profileText += QLatin1Char(' ') + (secret ? maskedSecret(*value) : rightTrimBlanks(*value));
        if (!secret)
            inv.profileArgs << trimBlanks(*value);
    }

    if (readyBody) {
        inv.sendText = QLatin1Char(' ') + request.body.mid(1);
        // The request file's line end stays in the logged text but is no part of the path.
        inv.sendArgs << notAnOption(request.body.mid(1).trimmed());
    } else {
        inv.bodyFilePath = logDir.filePath(
            QStringLiteral("TAVM") + nnnn + (htmlSubject ? QStringLiteral(".HTML") : QStringLiteral(".tmp")));
        inv.sendText = QLatin1Char(' ') + inv.bodyFilePath;
        inv.sendArgs << inv.bodyFilePath;
    }

    if (!isBlank(request.subject)) {
        if (htmlSubject) {
            const QString subject = rightTrimBlanks(request.subject.mid(1));
            option(inv, QStringLiteral("-subject"), subject, QLatin1Char('"') + subject + QLatin1Char('"'));
        } else {
            const QString subject = rightTrimBlanks(request.subject);
            const QString logged = rightTrimBlanks(tripleQuotes(request.subject));
            option(inv, QStringLiteral("-subject"), subject, QLatin1Char('"') + logged + QLatin1Char('"'));
        }
    }
    if (!isBlank(request.toAddress))
        trimmedOption(inv, QStringLiteral("-to"), semicolonToComma(request.toAddress));
    if (!isBlank(request.fromAddress))
        trimmedOption(inv, QStringLiteral("-f"), request.fromAddress);
    if (!isBlank(request.ccAddress))
        trimmedOption(inv, QStringLiteral("-cc"), semicolonToComma(request.ccAddress));
    if (!isBlank(request.bccAddress))
        trimmedOption(inv, QStringLiteral("-bcc"), semicolonToComma(request.bccAddress));
    if (!isBlank(s.server))
        trimmedOption(inv, QStringLiteral("-server"), s.server);
    if (!isBlank(s.port))
        trimmedOption(inv, QStringLiteral("-port"), s.port);
    if (htmlSubject || readyBody) {
        inv.sendText += QStringLiteral(" -html");
        inv.sendArgs << QStringLiteral("-html");
    }
    if (!isBlank(s.tries))
        trimmedOption(inv, QStringLiteral("-try"), s.tries);
    if (!isBlank(request.attachment1))
        option(inv, QStringLiteral("-attach"), rightTrimBlanks(request.attachment1));
    addFileIdentity(inv, QLatin1String(kAttachIdOption), request.attachment1, request.attachment1Id);
    if (!isBlank(request.attachment2))
        option(inv, QStringLiteral("-attach"), rightTrimBlanks(request.attachment2));
    addFileIdentity(inv, QLatin1String(kAttachIdOption), request.attachment2, request.attachment2Id);
    if (readyBody)
        addFileIdentity(inv, QLatin1String(kBodyIdOption), request.body, request.bodyFileId);
    addLoginOptions(inv, s);
    // Like the file identities, on the argument list only: the logged command stays as it was.
    inv.sendArgs << s.timeouts.mailerArguments();
    if (!s.security.isEmpty())
        option(inv, QLatin1String(kSecurityOption), s.security);
    if (!s.caFile.isEmpty())
        option(inv, QLatin1String(kCaCertOption), s.caFile);
    inv.mailerLogPath = logDir.filePath(mailerLogName(stamp, nnnn));
    inv.sendText += QStringLiteral(" -log ") + inv.mailerLogPath + QStringLiteral(" -timestamp -logcmds ");
    inv.sendArgs << QStringLiteral("-log") << inv.mailerLogPath << QStringLiteral("-timestamp")
                 << QStringLiteral("-logcmds");
    return inv;
}

MailerInvocation buildRelayProbeInvocation(const MailerSettings &s)
{
    MailerInvocation inv;
    inv.sendArgs << QStringLiteral("-probe");
    if (!isBlank(s.server))
        trimmedOption(inv, QStringLiteral("-server"), s.server);
    if (!isBlank(s.port))
        trimmedOption(inv, QStringLiteral("-port"), s.port);
    addLoginOptions(inv, s);
    inv.sendArgs << s.timeouts.mailerArguments();
    if (!s.security.isEmpty())
        option(inv, QStringLiteral("-security"), s.security);
    if (!s.caFile.isEmpty())
        option(inv, QStringLiteral("-cacert"), s.caFile);
    return inv;
}

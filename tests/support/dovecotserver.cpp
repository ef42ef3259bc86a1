/*
 * Runs a private Dovecot IMAP server for tests from a temporary directory on loopback ports. The
 * constructor picks the account to run as, and start writes certificates, directories, the
 * configuration and the password file. It then launches Dovecot, through setpriv when running as
 * root, and waits for its greeting, retrying with new ports. deliver writes messages straight into
 * the Maildir tree and stored reads them back with their Message-ID and flags. As root, every path
 * it creates is handed to the run account, and stop, also called by the destructor, ends the
 * process.
 */
#include "dovecotserver.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Listening on port 0 lets the system pick a free port; the probe closes on return, so the port is
// free again but can be taken by others. Returns 0 if listening fails.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Each @NAME@ placeholder is filled in by writeConfiguration. With mail_location at mail/%n,
// folderDir's mail/caixa is the mail home of a user named caixa.
const char *ConfigurationTemplate = R"(base_dir = @DIR@/run
state_dir = @DIR@/state
log_path = @DIR@/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = required
ssl_cert = <@CERT@
ssl_key = <@KEY@
default_login_user = @USER@
default_internal_user = @USER@
default_internal_group = @GROUP@
first_valid_uid = 1
auth_mechanisms = plain login xoauth2
auth_failure_delay = 0
mail_location = maildir:@DIR@/mail/%n
namespace inbox {
  inbox = yes
  separator = /
}
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u @DIR@/users
}
userdb {
  driver = static
  args = uid=@UID@ gid=@GID@ home=@DIR@/mail/%n
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = @IMAP@
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = @IMAPS@
    ssl = yes
  }
}
service anvil {
  chroot =
}
)";

} // namespace

// If no account is found, m_runUser stays empty and start refuses to run.
DovecotServer::DovecotServer()
{
    // Dovecot will not serve mail as root; the package's own user does when we are root.
    const passwd *user = ::getpwuid(::geteuid());
    if (::geteuid() == 0)
        user = ::getpwnam("dovecot");
    if (user) {
        m_runUser = QString::fromLocal8Bit(user->pw_name);
        m_runUid = user->pw_uid;
        m_runGid = user->pw_gid;
    }
}

DovecotServer::~DovecotServer()
{
    stop();
}

QString DovecotServer::imapsUrl(const QString &folder) const
{
    return QStringLiteral("imaps://127.0.0.1:%1/%2").arg(m_imapsPort).arg(folder);
}

// Does nothing unless running as root, when files the test creates would otherwise belong to root.
void DovecotServer::handOver(const QString &path) const
{
    // A failed hand-over shows up as the server's own complaint in its log.
    if (::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), m_runUid, m_runGid) != 0)
        qWarning("cannot hand %s to the server's user", qPrintable(path));
}

bool DovecotServer::writeConfiguration(QString *error)
{
    // If the group id has no entry, the user name is used as the group name.
    const group *runGroup = ::getgrgid(m_runGid);
    QString text = QString::fromUtf8(ConfigurationTemplate);
    text.replace(QStringLiteral("@DIR@"), m_dir->path())
        .replace(QStringLiteral("@CERT@"), m_certificates.certFile)
        .replace(QStringLiteral("@KEY@"), m_certificates.keyFile)
        .replace(QStringLiteral("@USER@"), m_runUser)
        .replace(QStringLiteral("@GROUP@"), runGroup ? QString::fromLocal8Bit(runGroup->gr_name) : m_runUser)
        .replace(QStringLiteral("@UID@"), QString::number(m_runUid))
        .replace(QStringLiteral("@GID@"), QString::number(m_runGid))
        .replace(QStringLiteral("@IMAP@"), QString::number(m_imapPort))
        .replace(QStringLiteral("@IMAPS@"), QString::number(m_imapsPort));
    QFile configuration(m_dir->filePath(QStringLiteral("dovecot.conf")));
    QFile users(m_dir->filePath(QStringLiteral("users")));
    if (!configuration.open(QIODevice::WriteOnly | QIODevice::Truncate) || !users.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write the Dovecot configuration");
        return false;
    }
    configuration.write(text.toUtf8());
    // One passwd-file line with a PLAIN password and empty remaining fields.
    users.write(QStringLiteral("%1:{PLAIN}%2::::::\n").arg(user(), password()).toUtf8());
    return true;
}

// Tries for up to 20 seconds, giving up early if Dovecot exits. Each probe waits up to 0.5 s to
// connect and 5 s for the greeting, and waitForFinished(100) serves as a short pause that also
// notices an exit.
bool DovecotServer::waitUntilListening(QString *error)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (m_process->state() == QProcess::NotRunning)
            break;
        // The greeting on the clear-text port, not just a connection: a login process still
        // starting when the test ends would hold up the server's stop for seconds.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_imapPort);
        if (probe.waitForConnected(500) && probe.waitForReadyRead(5000) && probe.readAll().startsWith("* OK"))
            return true;
        m_process->waitForFinished(100);
    }
    if (error)
        *error = QStringLiteral("Dovecot did not listen: %1 %2").arg(QString::fromUtf8(m_process->readAll()), log());
    return false;
}

bool DovecotServer::start(QString *error)
{
    if (m_runUser.isEmpty()) {
        if (error)
            *error = QStringLiteral("no user to run Dovecot as (is dovecot-imapd installed?)");
        return false;
    }
    // The directory lives as long as this object, so certificates, configuration and mail survive
    // until the object is destroyed.
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavelmor-imap-XXXXXX"));
    if (!m_dir->isValid() || !makeTestCertificates(m_dir->path(), &m_certificates, error))
        return false;
    for (const QString &sub : { QStringLiteral("run"), QStringLiteral("state"), QStringLiteral("mail") })
        QDir(m_dir->path()).mkpath(sub);
    // The ports are free when probed but may be taken before the server binds them: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_imapsPort = freeLoopbackPort();
        m_imapPort = freeLoopbackPort();
        if (!writeConfiguration(error))
            return false;
        QDirIterator all(
            m_dir->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        handOver(m_dir->path());
        while (all.hasNext())
            handOver(all.next());
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        // setpriv replaces itself with Dovecot, so the process we hold is Dovecot's master.
        QStringList arguments { QStringLiteral("/usr/sbin/dovecot"), QStringLiteral("-F"), QStringLiteral("-c"),
            m_dir->filePath(QStringLiteral("dovecot.conf")) };
        // As root, setpriv drops to the run account's uid and gid and clears supplementary groups;
        // otherwise Dovecot is started directly, with takeFirst splitting the program from its
        // arguments. -F keeps Dovecot in the foreground so the held process stays alive.
        if (::geteuid() == 0) {
            arguments = QStringList { QStringLiteral("--reuid=%1").arg(m_runUid),
                QStringLiteral("--regid=%1").arg(m_runGid), QStringLiteral("--clear-groups"), QStringLiteral("--") }
                + arguments;
            m_process->start(QStringLiteral("/usr/bin/setpriv"), arguments);
        } else {
            m_process->start(arguments.takeFirst(), arguments);
        }
        if (m_process->waitForStarted(10000) && waitUntilListening(error))
            return true;
        stop();
    }
    return false;
}

// Asks Dovecot to end, waits up to 15 s, then kills it and waits up to 5 s more; resetting the
// pointer makes later calls return at once.
void DovecotServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

// Empty when no directory exists yet or the log cannot be read.
QString DovecotServer::log() const
{
    QFile file(m_dir ? m_dir->filePath(QStringLiteral("dovecot.log")) : QString());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString DovecotServer::folderDir(const QString &folder) const
{
    // Maildir++: INBOX is the user's directory, every other folder ".A.B" inside it.
    const QString root = m_dir->filePath(QStringLiteral("mail/caixa"));
    if (folder.compare(QStringLiteral("INBOX"), Qt::CaseInsensitive) == 0)
        return root;
    // Each '/' becomes '.', so "Sent/Old" maps to mail/caixa/.Sent.Old.
    return root + QStringLiteral("/.") + QString(folder).replace(QLatin1Char('/'), QLatin1Char('.'));
}

// Creates cur, new and tmp as needed, then writes the message in tmp and moves it. Returns false
// if a directory cannot be made, the file cannot be written in full, or the rename fails.
bool DovecotServer::deliver(const QByteArray &raw, const QString &folder, bool seen)
{
    const QString dir = folderDir(folder);
    for (const QString &sub : { QStringLiteral("cur"), QStringLiteral("new"), QStringLiteral("tmp") }) {
        if (!QDir().mkpath(dir + QLatin1Char('/') + sub))
            return false;
    }
    // Written in tmp and renamed, the way a delivery agent does, so the server never sees half a file.
    ++m_delivered;
    // The counter makes names unique within this object: the first delivery is
    // 1700000001.M1P<pid>.test.
    const QString name
        = QStringLiteral("%1.M%2P%3.test").arg(1700000000 + m_delivered).arg(m_delivered).arg(::getpid());
    QFile file(dir + QStringLiteral("/tmp/") + name);
    if (!file.open(QIODevice::WriteOnly) || file.write(raw) != raw.size())
        return false;
    file.close();
    for (const QString &path :
        { m_dir->filePath(QStringLiteral("mail")), m_dir->filePath(QStringLiteral("mail/caixa")), dir,
            dir + QStringLiteral("/cur"), dir + QStringLiteral("/new"), dir + QStringLiteral("/tmp"), file.fileName() })
        handOver(path);
    // A seen message goes to cur with the ":2,S" flag suffix; an unseen one goes to new with no
    // suffix.
    const QString target
        = seen ? dir + QStringLiteral("/cur/") + name + QStringLiteral(":2,S") : dir + QStringLiteral("/new/") + name;
    return QFile::rename(file.fileName(), target);
}

// Lists INBOX plus each hidden ".X" directory under it, mapping dots back to '/', so a folder name
// that itself holds a dot comes back split. For every file in new and cur it returns the folder,
// the Message-ID without angle brackets and the flags after ":2,". A file missing a Message-ID
// gives an empty id; unreadable files are skipped.
QList<DovecotServer::Stored> DovecotServer::stored() const
{
    static const QRegularExpression messageId(QStringLiteral(R"(^Message-ID:\s*<([^>\r\n]+)>)"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    QList<Stored> result;
    const QString root = folderDir(QStringLiteral("INBOX"));
    QStringList folders { QStringLiteral("INBOX") };
    for (const QString &sub :
        QDir(root).entryList({ QStringLiteral(".*") }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        folders.append(sub.mid(1).replace(QLatin1Char('.'), QLatin1Char('/')));
    for (const QString &folder : folders) {
        for (const QString &sub : { QStringLiteral("/new"), QStringLiteral("/cur") }) {
            QDir dir(folderDir(folder) + sub);
            for (const QString &name : dir.entryList(QDir::Files)) {
                QFile file(dir.filePath(name));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                // Only the first 64 KiB is searched, read as Latin-1, so a header further into the
                // file is not found.
                const QRegularExpressionMatch match = messageId.match(QString::fromLatin1(file.read(64 * 1024)));
                const qsizetype info = name.indexOf(QStringLiteral(":2,"));
                result.append({ folder, match.captured(1).toLatin1(), info < 0 ? QString() : name.mid(info + 3) });
            }
        }
    }
    return result;
}

/*
 * Runs a throw-away PostgreSQL 15 cluster for the tests: start() creates it with initdb in a
 * temporary directory, asks a password only of passwordRole() over loopback, starts it with pg_ctl
 * on a free loopback port and creates the test database. Server tools run as postgres through
 * runuser when the tests are root; psql runs as the current user over TCP. stop() and restart()
 * reuse the data directory, and freeze() suspends the server processes with SIGSTOP until thaw()
 * resumes them.
 */
#include "pgserver.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString ServerUser = QStringLiteral("postgres");

// Port 0 lets the system pick a free port; the probe closes on return, leaving the port free but
// not reserved, and 0 means listening failed.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString findBinDir()
{
    const QString fixed = QStringLiteral("/usr/lib/postgresql/15/bin");
    if (QFile::exists(fixed + QStringLiteral("/pg_ctl")))
        return fixed;
    return {};
}

// First match wins: the password role is checked, everyone else is trusted.
bool checkPasswordOf(const QString &dataDir, const QString &role, QString *error)
{
    QFile hba(dataDir + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read pg_hba.conf: ") + hba.errorString();
        return false;
    }
    const QByteArray trusted = hba.readAll();
    hba.close();
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("cannot write pg_hba.conf: ") + hba.errorString();
        return false;
    }
    hba.write(QStringLiteral("host all %1 127.0.0.1/32 scram-sha-256\n").arg(role).toUtf8() + trusted);
    return true;
}

// Loopback only, on this port, its socket in socketDir; fast and throw-away.
bool writeServerSettings(const QString &dataDir, quint16 port, const QString &socketDir, QString *error)
{
    // postgresql.auto.conf is read after postgresql.conf, so these settings win; truncating it
    // lets each start attempt's port replace the previous one.
    QFile conf(dataDir + QStringLiteral("/postgresql.auto.conf"));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = QStringLiteral("cannot write postgresql.auto.conf: ") + conf.errorString();
        return false;
    }
    conf.write(QStringLiteral("listen_addresses = '127.0.0.1'\n"
                              "port = %1\n"
                              "unix_socket_directories = '%2'\n"
                              "fsync = off\n"
                              "synchronous_commit = off\n"
                              "full_page_writes = off\n"
                              "max_connections = 20\n")
                   .arg(port)
                   .arg(socketDir)
                   .toUtf8());
    return true;
}

} // namespace

PgServer::PgServer()
    : m_binDir(findBinDir())
    , m_asRoot(::geteuid() == 0)
{
}

PgServer::~PgServer()
{
    // A stopped postmaster cannot act on pg_ctl's stop request, so the processes are continued
    // first.
    thaw();
    stop();
}

QString PgServer::tool(const QString &name) const
{
    return m_binDir + QLatin1Char('/') + name;
}

bool PgServer::run(const QString &program, const QStringList &arguments, bool asServerUser, QString *output,
    QString *error, int timeoutMs) const
{
    QProcess process;
    process.setWorkingDirectory(m_dir ? m_dir->path() : QDir::tempPath());
    // Only root can switch users; without root the tools run as the current user, who then owns
    // the cluster.
    if (asServerUser && m_asRoot) {
        process.setProgram(QStringLiteral("/usr/sbin/runuser"));
        process.setArguments(
            QStringList { QStringLiteral("-u"), ServerUser, QStringLiteral("--"), program } + arguments);
    } else {
        process.setProgram(program);
        process.setArguments(arguments);
    }
    process.start();
    const bool finished = process.waitForStarted(timeoutMs) && process.waitForFinished(timeoutMs);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    if (output)
        *output = out;
    // Success needs a normal exit with code 0; the error text carries the command line, the
    // process error and both output streams.
    const bool ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && error) {
        *error = QStringLiteral("%1 %2 failed (%3): %4 %5")
                     .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(), err, out);
    }
    return ok;
}

bool PgServer::start(QString *error)
{
    if (m_running)
        return true;
    if (m_binDir.isEmpty()) {
        if (error)
            *error = QStringLiteral("PostgreSQL 15 is not installed (no /usr/lib/postgresql/15/bin/pg_ctl)");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavelmor-pg-XXXXXX"));
    if (!m_dir->isValid()) {
        if (error)
            *error = QStringLiteral("no temporary directory: ") + m_dir->errorString();
        return false;
    }
    // initdb runs as postgres and must create the data directory inside this one, so root hands it
    // over first.
    if (m_asRoot) {
        const passwd *user = ::getpwnam("postgres");
        if (!user || ::chown(QFile::encodeName(m_dir->path()).constData(), user->pw_uid, user->pw_gid) != 0) {
            if (error)
                *error = QStringLiteral("cannot hand the temporary directory to the postgres user");
            return false;
        }
    }
    m_dataDir = m_dir->filePath(QStringLiteral("data"));
    // --auth=trust lets every role in without a password until checkPasswordOf adds its rule;
    // --no-sync skips flushing files that are thrown away anyway.
    if (!run(tool(QStringLiteral("initdb")),
            { QStringLiteral("-D"), m_dataDir, QStringLiteral("-U"), QStringLiteral("postgres"),
                QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                QStringLiteral("--no-locale"), QStringLiteral("--no-sync") },
            true, nullptr, error))
        return false;

    if (!checkPasswordOf(m_dataDir, passwordRole(), error))
        return false;

    // The port is free when probed but may be taken before the server binds it: try again.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        // Every attempt probes a new port and rewrites the settings; after five failed starts the
        // error of the last attempt is returned.
        m_port = freeLoopbackPort();
        if (!writeServerSettings(m_dataDir, m_port, m_dir->path(), error))
            return false;
        // -w waits up to 60 seconds (-t) for the server to accept connections, so success here
        // means it is ready.
        m_running = run(tool(QStringLiteral("pg_ctl")),
            { QStringLiteral("-D"), m_dataDir, QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log")),
                QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start") },
            true, nullptr, error);
    }
    if (!m_running)
        return false;
    if (!psql(QStringLiteral("CREATE DATABASE tavelmor"), nullptr, error)) {
        stop();
        return false;
    }
    return true;
}

bool PgServer::restart(QString *error)
{
    if (m_running)
        return true;
    if (!m_dir) {
        if (error)
            *error = QStringLiteral("the server was never started");
        return false;
    }
    // Starts the existing data directory again; the settings file is unchanged, so the server
    // comes back on the same port.
    m_running = run(tool(QStringLiteral("pg_ctl")),
        { QStringLiteral("-D"), m_dataDir, QStringLiteral("-l"), m_dir->filePath(QStringLiteral("server.log")),
            QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start") },
        true, nullptr, error);
    return m_running;
}

void PgServer::stop()
{
    if (!m_running)
        return;
    // Fast mode ends client sessions instead of waiting for them; the result is ignored and
    // m_running cleared either way.
    run(tool(QStringLiteral("pg_ctl")),
        { QStringLiteral("-D"), m_dataDir, QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
            QStringLiteral("stop") },
        true, nullptr, nullptr);
    m_running = false;
}

QString PgServer::odbcConnectionString() const
{
    return QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=%1;DATABASE=%2;UID=postgres;PWD=;")
        .arg(m_port)
        .arg(databaseName());
}

QString PgServer::libpqConnectionString() const
{
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=postgres").arg(m_port).arg(databaseName());
}

bool PgServer::psql(const QString &sql, QString *output, QString *error) const
{
    // CREATE DATABASE connects to the postgres database, since the target does not exist yet.
    const bool creatingDatabase = sql.startsWith(QStringLiteral("CREATE DATABASE"));
    // -X skips psqlrc, -A and -t give bare unaligned rows, and ON_ERROR_STOP=1 turns an SQL error
    // into a non-zero exit that run() reports.
    return run(tool(QStringLiteral("psql")),
        { QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
            QString::number(m_port), QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
            creatingDatabase ? QStringLiteral("postgres") : databaseName(), QStringLiteral("-c"), sql },
        false, output, error);
}

namespace {

// The processes whose parent is parent, from /proc.
QList<qint64> childrenOf(qint64 parent)
{
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!numeric || !stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (NAME) STATE PPID …": the name may hold blanks, the part after its ')' does not.
        const QByteArray line = stat.readAll();
        // After ") " the fields read STATE PPID …, so fields[1] is the parent; only direct
        // children are found.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            pids.append(pid);
    }
    return pids;
}

} // namespace

bool PgServer::freeze(QString *error)
{
    QFile file(QDir(m_dataDir).filePath(QStringLiteral("postmaster.pid")));
    // The first line of postmaster.pid holds the postmaster's PID; with no running server or no
    // readable file the PID is 0 and nothing is signalled.
    const qint64 postmaster = m_running && file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : 0;
    if (postmaster <= 0) {
        if (error)
            *error = QStringLiteral("no server running to stop");
        return false;
    }
    // The main process first, so that it starts no new one meanwhile.
    ::kill(pid_t(postmaster), SIGSTOP);
    // The postmaster is listed again so that thaw() continues it along with its children; the
    // second SIGSTOP to it changes nothing.
    m_frozen = QList<qint64> { postmaster } + childrenOf(postmaster);
    for (const qint64 pid : std::as_const(m_frozen))
        ::kill(pid_t(pid), SIGSTOP);
    return true;
}

void PgServer::thaw()
{
    for (const qint64 pid : std::exchange(m_frozen, {}))
        ::kill(pid_t(pid), SIGCONT);
}

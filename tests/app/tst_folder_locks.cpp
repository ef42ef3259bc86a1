/*
 * Runs the built tavelmor program against a temporary queue folder and an SMTP sink to check how
 * the queue folder lock decides who may serve the folder. init gives every test row a fresh
 * temporary directory with fila and logs subfolders, settingsFor builds the settings every
 * instance starts from, writeFiles drops request files into the queue, and delivered counts the
 * .OKK files found there. plantedLockFiles puts various things where the lock file goes and checks
 * whether the service starts. The two PostgreSQL tests run a database-coordinated instance beside
 * one without a database, check that the later one yields, and use verifyEachOnce to confirm that
 * no file went out twice.
 */
#include "config/settings.h"
#include "db/session.h"

#include "builtprogram.h"
#include "requestfiles.h"
#include "smtpsink.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Upper bound, 50 seconds, for each wait on a process, on the sink or on a retried check.
constexpr int kWaitMs = 50000;
// Used both as owner and group of the planted lock file and as the real uid and gid of the holder
// process.
constexpr uid_t kNobody = 65534;

// Yields an empty array when the file cannot be opened, so a comparison fails instead of aborting
// the test.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The folder locks are the kernel's: what a lock file says, or what stands in its place,
// never keeps the service out; a live holder always does, with or without a database.
class TestFolderLocks final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;

    QString path(const QString &name) const { return m_tmp->filePath(name); }
    QString queue() const { return path(u"fila"_s); }
    QString logs() const { return path(u"logs"_s); }
    // The lock lives inside the queue folder itself; every planted case writes exactly this path.
    QString queueLock() const { return QDir(queue()).filePath(u".tavelmor-fila.lock"_s); }

    // One attempt per mail, manual mode on and automatic off, with logs and queue inside the
    // temporary directory.
    Settings settingsFor(const SmtpSink &sink) const
    {
        Settings s;
        s.Manual = u"S"_s;
        s.Automatico = u"N"_s;
        s.Smtp = sink.host();
        s.Porta = QString::number(sink.port());
        s.Tentativa = u"1"_s;
        s.LocalLog = logs();
        s.LocalFila = queue();
        s.UrlCotacao = u"http://127.0.0.1:9/"_s;
        return s;
    }

    void writeFiles(int count)
    {
        for (int i = 1; i <= count; ++i) {
            // Zero-padded to two digits, so i = 1 gives f01 and i = 40 gives f40; the names stay
            // distinct, which the distinct-subject count in verifyEachOnce relies on.
            const QString name = u"f%1"_s.arg(i, 2, 10, QLatin1Char('0'));
            writeTestFile(QDir(queue()).filePath(name + u".txt"_s), requestFileText(u"fila@x.com"_s, name, u"Olá"_s));
        }
    }

    // The tests take one .OKK file in the queue as one delivered request.
    int delivered() const { return int(QDir(queue()).entryList({ u"*.OKK"_s }, QDir::Files).size()); }

    // Tallies sink messages by subject: a file sent twice leaves a value of 2, and a file never
    // sent shrinks the map below count.
    static void verifyEachOnce(const SmtpSink &sink, int count)
    {
        QMap<QString, int> sent;
        for (const SinkMessage &m : sink.messages())
            ++sent[parseMail(m.raw).subject()];
        QCOMPARE(sent.size(), count);
        for (auto it = sent.cbegin(); it != sent.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(u"%1 sent %2 times"_s.arg(it.key()).arg(it.value())));
    }

    // The test's PostgreSQL server with the ERP's tables made afresh.
    void startFreshPostgresql(TestDatabases &databases)
    {
        QString error;
        QVERIFY2(databases.start(&error), qPrintable(error));
        DatabaseSession setup;
        const Status made = databases.openFresh(setup, u"POSTGRESQL"_s, m_tmp->path());
        // The error is read only when made is false.
        QVERIFY2(made, made ? "" : qPrintable(made.error().description));
    }

private slots:
    void init()
    {
        // A new directory per row keeps one row's lock file and queue from reaching the next.
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        QVERIFY(QDir().mkpath(queue()));
        QVERIFY(QDir().mkpath(logs()));
    }

    // Whatever was planted where the queue lock goes, with no process holding it: the
    // service takes it over, says so, and serves the queue. A live holder keeps it out.
    void plantedLockFiles_data()
    {
        // Every row except the live holder expects the service to take the lock over.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("starts");
        QTest::newRow("empty") << u"empty"_s << true;
        QTest::newRow("garbage") << u"garbage"_s << true;
        QTest::newRow("symbolic link") << u"symlink"_s << true;
        QTest::newRow("foreign host") << u"foreign"_s << true;
        QTest::newRow("another user's") << u"nobody"_s << true;
        QTest::newRow("held by a live process") << u"held"_s << false;
    }

    void plantedLockFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, starts);
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        QVERIFY(writeSettingsFile(path(u"TAVELMOR.INI"_s), settingsFor(sink)));
        const QString target = path(u"alvo"_s);
        writeTestFile(target, "not to be written\n");
        QProcess holder;
        if (kind == u"empty"_s)
            writeTestFile(queueLock(), {});
        else if (kind == u"garbage"_s)
            writeTestFile(queueLock(), "\x01\xff lixo sem fim\n");
        else if (kind == u"symlink"_s)
            QVERIFY(QFile::link(target, queueLock()));
        else if (kind == u"foreign"_s)
            writeTestFile(queueLock(), "4711\nservidor-antigo\n2026-01-02T03:04:05Z\n");
        // Handing the file to uid 65534 requires the test process to have the privilege to chown
        // to another user.
        if (kind == u"nobody"_s || kind == u"held"_s) {
            writeTestFile(queueLock(), "0\n");
            QVERIFY(::chmod(QFile::encodeName(queueLock()).constData(), 0644) == 0);
            QVERIFY(::chown(QFile::encodeName(queueLock()).constData(), kNobody, kNobody) == 0);
        }
        if (kind == u"held"_s) {
            // A member of the drop group holding the file's lock, as any program may.
            QVERIFY(::chmod(QFile::encodeName(m_tmp->path()).constData(), 0755) == 0);
            holder.setProcessChannelMode(QProcess::MergedChannels);
            // setpriv drops to 65534 with no extra groups; flock then takes a shared lock on the
            // file and keeps it while sh prints "locked" and sleeps for 60 seconds.
            holder.start(u"setpriv"_s,
                { u"--reuid=65534"_s, u"--regid=65534"_s, u"--clear-groups"_s, u"flock"_s, u"--shared"_s, queueLock(),
                    u"sh"_s, u"-c"_s, u"echo locked; exec sleep 60"_s });
            // Reading the "locked" line proves the lock is already held before the service runs.
            QVERIFY(holder.waitForReadyRead(kWaitMs));
            QCOMPARE(holder.readAll(), QByteArray("locked\n"));
        }
        writeFiles(1);

        QString out, err;
        const int code = runBuiltProgram(
            "tavelmor", { u"--settings"_s, path(u"TAVELMOR.INI"_s), u"--once"_s, u"envio.log"_s }, &out, &err);
        // Expects exit code 1, an error naming another instance, and nothing delivered; the holder
        // is then killed so it does not outlive the row.
        if (!starts) {
            QCOMPARE(code, 1);
            QVERIFY2(
                err.contains(u"another Tavelmor (pid ?"_s) && err.contains(u"already serves the queue directory"_s),
                qPrintable(err));
            QCOMPARE(delivered(), 0);
            holder.kill();
            holder.waitForFinished();
            return;
        }
        // On failure the message also includes the service's envio.log.
        QVERIFY2(
            code == 0, qPrintable(out + err + QString::fromLatin1(readAll(QDir(logs()).filePath(u"envio.log"_s)))));
        QVERIFY2(out.contains(u"Trava %1 assumida: era "_s.arg(queueLock())), qPrintable(out));
        QCOMPARE(delivered(), 1);
        // In the symlink row this shows the service never wrote through the link to its target.
        QCOMPARE(readAll(target), QByteArray("not to be written\n"));
        // What stands there now is this service's own file, for nobody else to open.
        struct stat info { };
        // lstat rather than stat, so a link left in place is seen as a link and not as its target;
        // the file must be a regular file owned by the effective uid with mode exactly 0600.
        QVERIFY(::lstat(QFile::encodeName(queueLock()).constData(), &info) == 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }

    // An instance without a database and one coordinated through PostgreSQL on the same
    // folders, started in either order: the second names the first and exits, and every file
    // goes once.
    void databaseAndNoDatabaseOnOneFolder_data()
    {
        QTest::addColumn<bool>("databaseFirst");
        QTest::newRow("no database running, PostgreSQL starts") << false;
        QTest::newRow("PostgreSQL running, no database starts") << true;
    }

    void databaseAndNoDatabaseOnOneFolder()
    {
        QFETCH(bool, databaseFirst);
        // Forty files and a 20 ms reply delay keep the first instance busy while the second
        // starts.
        constexpr int files = 40;
        TestDatabases databases;
        startFreshPostgresql(databases);
        if (QTest::currentTestFailed())
            return;
        SmtpSink::Options o;
        o.replyDelaySeconds = 0.02; // the first is still sending when the second starts
        SmtpSink sink(o);
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        Settings plain = settingsFor(sink);
        Settings coordinated = plain;
        coordinated.Automatico = u"S"_s;
        coordinated.Servidor = u"POSTGRESQL"_s;
        coordinated.Conexao = databases.connectionText(u"POSTGRESQL"_s);
        QVERIFY(writeSettingsFile(path(u"SEM-BANCO.INI"_s), plain));
        QVERIFY(writeSettingsFile(path(u"POSTGRES.INI"_s), coordinated));
        // databaseFirst decides which settings file starts the long-running instance.
        const QString first = path(databaseFirst ? u"POSTGRES.INI"_s : u"SEM-BANCO.INI"_s);
        const QString second = path(databaseFirst ? u"SEM-BANCO.INI"_s : u"POSTGRES.INI"_s);

        writeFiles(files);
        QProcess running;
        running.start(builtProgram("tavelmor"),
            { u"--settings"_s, first, u"--headless"_s, u"--interval"_s, u"1"_s, u"envio.log"_s });
        QVERIFY(running.waitForStarted());
        // Waiting for the first mail ensures the first instance holds the folders before the
        // second runs.
        QVERIFY2(sink.waitForMessages(1, kWaitMs), qPrintable(QString::fromUtf8(running.readAll())));

        QString err;
        // The second runs --once with its own log name and must exit 1, naming the first
        // instance's pid.
        const int code
            = runBuiltProgram("tavelmor", { u"--settings"_s, second, u"--once"_s, u"outro.log"_s }, nullptr, &err);
        QCOMPARE(code, 1);
        QVERIFY2(err.contains(u"another Tavelmor (pid %1 on host "_s.arg(running.processId())), qPrintable(err));
        QVERIFY2(err.contains(u"already serves the "_s), qPrintable(err));

        // All files must still be delivered, by the first instance, before it is stopped.
        QTRY_VERIFY2_WITH_TIMEOUT(delivered() == files, qPrintable(QString::fromUtf8(running.readAll())), kWaitMs);
        running.terminate();
        QVERIFY(running.waitForFinished(kWaitMs));
        verifyEachOnce(sink, files);
    }

    // An instance on PostgreSQL that could not reach its database at start holds no folder;
    // one without a database starts meanwhile and takes them. When the database comes back
    // the first one gets its lock but not the folders: it gives the lock back and waits,
    // naming the holder, and nothing is sent twice.
    void databaseBackFindsTheFoldersHeld()
    {
        constexpr int files = 10;
        TestDatabases databases;
        startFreshPostgresql(databases);
        if (QTest::currentTestFailed())
            return;
        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        Settings plain = settingsFor(sink);
        Settings coordinated = plain;
        coordinated.Automatico = u"S"_s;
        coordinated.Servidor = u"POSTGRESQL"_s;
        coordinated.Conexao = databases.connectionText(u"POSTGRESQL"_s);
        QVERIFY(writeSettingsFile(path(u"SEM-BANCO.INI"_s), plain));
        QVERIFY(writeSettingsFile(path(u"POSTGRES.INI"_s), coordinated));

        // Stopping the server before the coordinated instance starts makes it begin without its
        // database; the test waits until it reports that.
        databases.pg().stop();
        QProcess coordinatedInstance;
        coordinatedInstance.setProcessChannelMode(QProcess::MergedChannels);
        QString said;
        // Output is gathered on readyRead; the QTRY macros run the event loop while they retry, so
        // said keeps growing.
        connect(&coordinatedInstance, &QProcess::readyRead, this,
            [&] { said += QString::fromUtf8(coordinatedInstance.readAll()); });
        coordinatedInstance.start(builtProgram("tavelmor"),
            { u"--settings"_s, path(u"POSTGRES.INI"_s), u"--headless"_s, u"--interval"_s, u"1"_s, u"envio.log"_s });
        QTRY_VERIFY2_WITH_TIMEOUT(said.contains(u"Banco de dados indisponível desde"_s), qPrintable(said), kWaitMs);
        QProcess plainInstance;
        plainInstance.start(builtProgram("tavelmor"),
            { u"--settings"_s, path(u"SEM-BANCO.INI"_s), u"--headless"_s, u"--interval"_s, u"1"_s, u"outro.log"_s });
        QVERIFY(plainInstance.waitForStarted());
        // The plain instance counts as holding the queue once the lock file starts with its pid
        // and a newline.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(queueLock())
                && readAll(queueLock()).startsWith(QByteArray::number(plainInstance.processId()) + '\n'),
            kWaitMs);

        QString error;
        // Once the database is back, the coordinated instance must report that it is waiting and
        // name the plain instance's pid.
        QVERIFY2(databases.pg().restart(&error), qPrintable(error));
        QTRY_VERIFY2_WITH_TIMEOUT(
            said.contains(u"Em espera: outro Tavelmor (pid %1 no computador "_s.arg(plainInstance.processId())),
            qPrintable(said), kWaitMs);
        // The files appear only after both instances are running, so either could reach them;
        // verifyEachOnce at the end checks that none went twice.
        writeFiles(files);
        QTRY_VERIFY_WITH_TIMEOUT(delivered() == files, kWaitMs);
        // The database's lock is given back (held only a moment each pass): another host
        // could take it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QString holders;
                // Zero advisory locks in pg_locks means the coordinated instance holds no database
                // lock between passes; the lambda is called again on every retry.
                return databases.pg().psql(u"SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory'"_s, &holders)
                    && holders.trimmed() == u"0"_s;
            }(),
            kWaitMs);
        // Both instances are stopped before the count, so no later send goes uncounted.
        coordinatedInstance.terminate();
        plainInstance.terminate();
        QVERIFY(coordinatedInstance.waitForFinished(kWaitMs));
        QVERIFY(plainInstance.waitForFinished(kWaitMs));
        verifyEachOnce(sink, files);
    }
};

QTEST_GUILESS_MAIN(TestFolderLocks)
#include "tst_folder_locks.moc"

#include "instance/lockprobe.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Finding a folder lock's holder in the kernel's table, without taking the lock.
class TestLockProbe final : public QObject {
    Q_OBJECT

private slots:
    // Lines as /proc/locks writes them; the file is device fe:01, inode 4242.
    void tableLines_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<qint64>("named"); // the pid the lock file names
        QTest::addColumn<bool>("held");
        QTest::addColumn<qint64>("pid");
        const QByteArray holder("1: FLOCK  ADVISORY  WRITE 4711 fe:01:4242 0 EOF\n");
        const QByteArray otherDevice("1: FLOCK  ADVISORY  WRITE 4711 fe:02:4242 0 EOF\n");
        QTest::newRow("held") << holder << 0LL << true << 4711LL;
        QTest::newRow("held shared, among others") << QByteArray(
            "1: POSIX  ADVISORY  WRITE 99 fe:01:17 0 EOF\n2: FLOCK  ADVISORY  READ 812 fe:01:4242 0 EOF\n")
                                                   << 0LL << true << 812LL;
        QTest::newRow("only a waiter") << QByteArray("1: -> FLOCK  ADVISORY  WRITE 77 fe:01:4242 0 EOF\n") << 0LL
                                       << false << 0LL;
        QTest::newRow("same inode, another device") << otherDevice << 0LL << false << 0LL;
        QTest::newRow("same inode, another device, the holder the file names")
            << otherDevice << 4711LL << true << 4711LL;
        QTest::newRow("same inode, another device, another holder") << otherDevice << 4712LL << false << 0LL;
        QTest::newRow("an inode that begins the same")
            << QByteArray("1: FLOCK  ADVISORY  WRITE 4711 fe:01:42420 0 EOF\n") << 0LL << false << 0LL;
        QTest::newRow("holder outside this pid namespace")
            << QByteArray("1: FLOCK  ADVISORY  WRITE 0 fe:01:4242 0 EOF\n") << 0LL << true << 0LL;
        QTest::newRow("empty table") << QByteArray() << 0LL << false << 0LL;
    }

    void tableLines()
    {
        QFETCH(QByteArray, table);
        QFETCH(qint64, named);
        QFETCH(bool, held);
        QFETCH(qint64, pid);
        const LockProbe probe = findLockHolder(table, 0xfe, 0x01, 4242, named);
        QCOMPARE(probe.held, held);
        QCOMPARE(probe.pid, pid);
    }

    // A real holder in another process is found with its pid; once it is gone, nobody is, and
    // the probe left the file free for an exclusive lock at once.
    void realHolder()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u".tavelmor.lock"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess holder;
        // -o: the command does not inherit the lock; it ends when its input is closed.
        holder.start(u"flock"_s, { u"-o"_s, path, u"sh"_s, u"-c"_s, u"echo locked; read line"_s });
        QVERIFY(holder.waitForReadyRead(30000));
        const LockProbe probe = probeLockFile(path);
        QVERIFY(probe.held);
        QVERIFY(!probe.tried);
        QCOMPARE(probe.pid, holder.processId());
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(30000));
        QVERIFY(!probeLockFile(path).held);
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        ::close(fd);
        QVERIFY(!probeLockFile(dir.filePath(u"nothing-here"_s)).held);
    }
};

QTEST_GUILESS_MAIN(TestLockProbe)
#include "tst_lockprobe.moc"

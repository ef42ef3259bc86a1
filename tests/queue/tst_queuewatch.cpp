/*
 * Drives a real directory through scripted file system steps and, after each step, compares
 * QueueWatch::files() with a fresh listQueueFiles() of the same directory. The helper apply turns
 * each script step into a POSIX call on raw byte paths, so names that are not UTF-8 reach the file
 * system unchanged. Further cases cover a file system the watch declines to watch (/proc) and a
 * queue directory renamed away and recreated at the same path.
 */
#include "queue/queuefiles.h"
#include "queue/queuewatch.h"

#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The watched list must always be what a fresh listing of the directory gives.
class TestQueueWatch final : public QObject {
    Q_OBJECT

    QByteArray at(const QTemporaryDir &dir, const QByteArray &name)
    {
        // Joins the encoded directory path and the raw name bytes, so the name never passes
        // through QString.
        return QFile::encodeName(dir.path()) + '/' + name;
    }

    // One step of a script: "verb name [name]" with names as raw bytes ("~" is the place
    // outside the queue directory).
    bool apply(const QTemporaryDir &dir, const QTemporaryDir &outside, const QByteArray &step)
    {
        // The step is split on single blanks, so names in a script cannot contain a blank.
        const QList<QByteArray> w = step.split(' ');
        const QByteArray &verb = w[0];
        auto path
            = [&](const QByteArray &name) { return name.startsWith('~') ? at(outside, name.mid(1)) : at(dir, name); };
        if (verb == "create") {
            const int fd = ::open(path(w[1]).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return fd >= 0 && ::close(fd) == 0;
        }
        if (verb == "rename")
            return ::rename(path(w[1]).constData(), path(w[2]).constData()) == 0;
        if (verb == "remove")
            return ::unlink(path(w[1]).constData()) == 0;
        if (verb == "mkdir")
            return ::mkdir(path(w[1]).constData(), 0755) == 0;
        if (verb == "rmdir")
            return ::rmdir(path(w[1]).constData()) == 0;
        if (verb == "fifo")
            return ::mkfifo(path(w[1]).constData(), 0644) == 0;
        // The first name is the link that is created and the second is its target, the reverse of
        // symlink()'s argument order.
        if (verb == "symlink")
            return ::symlink(path(w[2]).constData(), path(w[1]).constData()) == 0;
        // An unknown verb counts as a failed step, so a typo in a script fails the test rather
        // than being skipped.
        return false;
    }

private slots:
    void followsTheDirectory_data()
    {
        QTest::addColumn<QByteArrayList>("steps");
        QTest::newRow("files arrive and leave") << QByteArrayList { "create b.txt", "create A.TXT", "create c.Txt",
            "rename b.txt B.OKK", "create a0.txt", "remove A.TXT", "create note.log" };
        QTest::newRow("renamed into and out of the pattern") << QByteArrayList { "create x.tmp", "rename x.tmp x.txt",
            "rename x.txt x.ERR", "rename x.ERR x.txt", "create y.txt", "rename y.txt x.txt" };
        QTest::newRow("moved in and out of the directory") << QByteArrayList { "create ~m.txt", "rename ~m.txt m.txt",
            "create n.txt", "rename n.txt ~n.txt", "rename m.txt ~m2.txt" };
        // The ~r steps change only what l.txt points at, outside the queue directory, yet the
        // watched list must still match a new listing after each of them.
        QTest::newRow("what is not a waiting file") << QByteArrayList { "mkdir d.txt", "fifo f.txt",
            "create .hidden.txt", "create t.txt.bak", "create ~r", "symlink l.txt ~r", "symlink dangling.txt ~none",
            "remove ~r", "create ~r", "rename ~r ~r2", "rename ~r2 ~r", "rmdir d.txt", "create d.txt" };
        QTest::newRow("names that are not UTF-8") << QByteArrayList { "create relat\xE9rio.txt", "create a\xC3.txt",
            "rename relat\xE9rio.txt RELAT\xC9RIO.OKK", "create \xEF\x9F\xA9.txt" };
    }

    void followsTheDirectory()
    {
        QFETCH(QByteArrayList, steps);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(dir.isValid() && outside.isValid());
        // A file exists before the watch starts, so the first comparison checks that the initial
        // listing is taken in.
        QVERIFY(apply(dir, outside, "create first.txt"));
        QueueWatch watch(dir.path());
        QVERIFY(watch.isWatching());
        QCOMPARE(watch.files(), listQueueFiles(dir.path()));
        for (const QByteArray &step : steps) {
            // Each comparison follows its step with no turn of the event loop in between, so
            // files() must reflect the directory's current state at the moment it is called.
            QVERIFY2(apply(dir, outside, step), step.constData());
            QCOMPARE(watch.files(), listQueueFiles(dir.path()));
        }
        QVERIFY(watch.isWatching());
        // Names that are not UTF-8 are beyond QTemporaryDir's own cleaning.
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(dir.path()).toStdString()));
    }

    // A file system that is not known to notify every change is listed each time.
    void unwatchedFileSystemIsListed()
    {
        QueueWatch watch(QStringLiteral("/proc"));
        QVERIFY(!watch.isWatching());
        QCOMPARE(watch.files(), listQueueFiles(QStringLiteral("/proc")));
    }

    // A directory replaced under the watch is listed afresh from then on.
    void directoryReplaced()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        const QString queue = parent.filePath(QStringLiteral("fila"));
        QVERIFY(QDir().mkpath(queue));
        QFile(queue + QStringLiteral("/a.txt")).open(QIODevice::WriteOnly);
        QueueWatch watch(queue);
        QCOMPARE(watch.files(), QStringList { QStringLiteral("a.txt") });
        // The queue path is renamed away and a new directory is made at it. files() must then
        // report b.txt from the new directory, not a.txt, and isWatching() is false from then on.
        QVERIFY(QDir().rename(queue, parent.filePath(QStringLiteral("velha"))));
        QVERIFY(QDir().mkpath(queue));
        QFile(queue + QStringLiteral("/b.txt")).open(QIODevice::WriteOnly);
        QCOMPARE(watch.files(), QStringList { QStringLiteral("b.txt") });
        QVERIFY(!watch.isWatching());
    }
};

QTEST_GUILESS_MAIN(TestQueueWatch)
#include "tst_queuewatch.moc"

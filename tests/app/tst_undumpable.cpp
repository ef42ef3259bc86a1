#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Another process of the program's user reading its environment: allowed for a dumpable
// process, refused (EACCES) for one that made itself non-dumpable. The program runs as a user
// other than root (nobody, when the test is root), since root may read anything.
constexpr uid_t kNobody = 65534;

QStringList asProgramUser(const QStringList &command)
{
    if (::geteuid() != 0)
        return command;
    return QStringList { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(kNobody),
        QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"), QStringLiteral("--") }
    + command;
}

QByteArray commandLine(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "readable", "refused" or what else the reader said.
QString peekEnvironment(qint64 pid)
{
    QProcess reader;
    const QStringList command = asProgramUser({ QStringLiteral("cat"), QStringLiteral("/proc/%1/environ").arg(pid) });
    reader.start(command.first(), command.mid(1));
    reader.waitForFinished();
    const QByteArray error = reader.readAllStandardError();
    if (reader.exitCode() == 0)
        return QStringLiteral("readable");
    return error.contains("Permission denied") ? QStringLiteral("refused") : QString::fromLocal8Bit(error);
}

} // namespace

// The programs that hold the SMTP password and tokens in memory forbid core dumps and other
// processes of their user from reading that memory, from their first line on.
class TestUndumpable final : public QObject {
    Q_OBJECT

private slots:
    void notDumpableWhileWaitingForASecret_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("blat session waiting for its password") << "blat" << QStringList { "-session", "-pw", "-" };
        QTest::newRow("tavelmor --set waiting for SenhaID")
            << "tavelmor" << QStringList { "--settings", "{tmp}/TAVELMOR.INI", "--set", "SenhaID=-" };
    }

    void notDumpableWhileWaitingForASecret()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        QVERIFY(::chmod(QFile::encodeName(tmp.path()).constData(), 0777) == 0);
        for (QString &a : args)
            a.replace(QStringLiteral("{tmp}"), tmp.path());
        const QString path = QDir(QStringLiteral(TAVELMOR_BIN_DIR)).filePath(program);

        QProcess p;
        const QStringList command = asProgramUser(QStringList { path } + args);
        p.start(command.first(), command.mid(1));
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));

        // Until the program itself runs (not setpriv before it), then until its first lines
        // did their work or the time is up.
        const QByteArray expected = QFile::encodeName(path) + '\0';
        QDeadlineTimer deadline(20000);
        bool running = false;
        QString seen;
        while (!deadline.hasExpired() && p.state() == QProcess::Running) {
            running = running || commandLine(p.processId()).startsWith(expected);
            if (running && (seen = peekEnvironment(p.processId())) == QStringLiteral("refused"))
                break;
            QThread::msleep(20);
        }
        const QString stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        p.closeWriteChannel();
        p.kill();
        p.waitForFinished();
        QVERIFY2(running && seen == QStringLiteral("refused"),
            qPrintable(QStringLiteral("running %1, environment %2, stderr %3").arg(running).arg(seen, stderrText)));
    }
};

QTEST_GUILESS_MAIN(TestUndumpable)
#include "tst_undumpable.moc"

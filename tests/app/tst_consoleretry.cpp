/*
 * Exercises ConsoleRetry from outside. With a retry budget of zero, the first failure gives up at
 * once and prints one line. With a budget of ten, a worker thread pausing before its first retry
 * returns false soon after the shared StopFlag is requested. The second case waits on a condition
 * variable until the console line appears, so the stop lands during the pause and not before it
 * starts.
 */
#include "app/consoleretry.h"

#include <QElapsedTimer>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <thread>

// The console's answers for a failing step, asked on a thread of their own as the worker asks.
class TestConsoleRetry final : public QObject {
    Q_OBJECT

private slots:
    void givesUpOnceTheRetriesAreSpent()
    {
        QStringList said;
        ConsoleRetry retry(StopFlag(), 0, [&said](const QString &line) { said << line; });
        QVERIFY(!retry.retry(QStringLiteral("3078 - falhou")));
        QVERIFY(retry.gaveUp());
        QCOMPARE(said, QStringList { QStringLiteral("Falha: 3078 - falhou — etapa abandonada após 0 tentativas") });
        // passStarting clears the given-up state, so the next pass starts without it.
        retry.passStarting();
        QVERIFY(!retry.gaveUp());
    }

    void stopEndsThePauseAtOnce()
    {
        StopFlag stop;
        std::mutex mutex;
        std::condition_variable saidSomething;
        QStringList said;
        ConsoleRetry retry(stop, 10, [&](const QString &line) {
            std::lock_guard lock(mutex);
            said << line;
            saidSomething.notify_all();
        });
        bool again = true;
        QElapsedTimer took;
        took.start();
        std::thread worker([&] { again = retry.retry(QStringLiteral("3078 - falhou")); });
        {
            std::unique_lock lock(mutex);
            saidSomething.wait(lock, [&] { return !said.isEmpty(); });
        }
        stop.request();
        worker.join();
        QVERIFY(!again);
        // The pause announced was 2 s; the stop ended it well before.
        QVERIFY2(took.elapsed() < ConsoleRetry::pauseSeconds(1) * 1000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(said, QStringList { QStringLiteral("Falha: 3078 - falhou — nova tentativa 1 de 10 em 2 s") });
    }
};

QTEST_GUILESS_MAIN(TestConsoleRetry)
#include "tst_consoleretry.moc"

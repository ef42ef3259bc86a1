#include "delivery/deliveryjournal.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// The journal file as a crash leaves it: what was finished is forgotten, what was not is read
// back with its state, a line cut short is skipped, and records after it still count.
class TestDeliveryJournal final : public QObject {
    Q_OBJECT

private slots:
    void survivesACrashAndCompacts()
    {
        QTemporaryDir dir;
        const QString path = deliveryJournalPath(dir.path());
        qint64 sending = 0, sent = 0;
        {
            DeliveryJournal journal(path);
            QVERIFY(journal.load());
            const qint64 finished = *journal.recordSending(QStringLiteral("fila"),
                QJsonObject { { QStringLiteral("name"), QStringLiteral("a.txt") } }, QStringLiteral("/l/1"));
            QVERIFY(journal.recordSent(finished));
            QVERIFY(journal.recordFinished(finished));
            sent = *journal.recordSending(
                QStringLiteral("evento"), QJsonObject { { QStringLiteral("row"), 2 } }, QStringLiteral("/l/2"));
            QVERIFY(journal.recordSent(sent));
            sending = *journal.recordSending(QStringLiteral("fila"),
                QJsonObject { { QStringLiteral("name"), QStringLiteral("c.txt") } }, QStringLiteral("/l/3"));
        }
        // A record cut short by the crash.
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("{\"op\":\"done\",\"i");
        file.close();

        DeliveryJournal reread(path);
        QVERIFY(reread.load());
        QList<JournalEntry> open = reread.unfinished();
        QCOMPARE(open.size(), 2);
        QCOMPARE(open[0].id, sent);
        QCOMPARE(open[0].state, JournalEntry::State::Sent);
        QCOMPARE(open[0].kind, QStringLiteral("evento"));
        QCOMPARE(open[1].id, sending);
        QCOMPARE(open[1].state, JournalEntry::State::Sending);
        QCOMPARE(open[1].mailerLog, QStringLiteral("/l/3"));
        QCOMPARE(reread.unfinished(QStringLiteral("fila")).size(), 1);

        // Records after the cut line are read; nothing is compacted while an entry is open.
        QVERIFY(reread.recordFinished(sending));
        QVERIFY(reread.compactIfSettled());
        QVERIFY(QFileInfo(path).size() > 0);
        DeliveryJournal third(path);
        QVERIFY(third.load());
        QCOMPARE(third.unfinished().size(), 1);
        QVERIFY(third.recordFinished(sent));
        QVERIFY(third.compactIfSettled());
        QCOMPARE(QFileInfo(path).size(), 0);
        // Ids keep growing after a compaction within the run.
        QVERIFY(*third.recordSending(QStringLiteral("fila"), {}, QStringLiteral("/l/4")) > sending);
    }
};

QTEST_GUILESS_MAIN(TestDeliveryJournal)
#include "tst_deliveryjournal.moc"

#include "common/ansi.h"
#include "run/operationslog.h"
#include "run/runcontext.h"

#include "fulldisk.h"

#include <QFile>
#include <QTest>

// The operations log on a disk that fills up: a line is there whole or not at all, so the
// lines written once space is back never run into a fragment.
class TestOperationsLog final : public QObject {
    Q_OBJECT

private slots:
    void lineIsWholeOrAbsentOnAFullDisk()
    {
        FullDisk disk;
        QString error;
        QVERIFY2(disk.mount(&error), qPrintable(error));
        RunContext ctx;
        ctx.config.operationsLogPath = disk.filePath(QStringLiteral("envio.log"));
        QVERIFY(writeOperationsLog(ctx, QStringLiteral("primeira linha")));
        QVERIFY2(disk.fill(&error), qPrintable(error));

        // Longer than what is left of the log's last block: the disk takes a part of it.
        const QString longLine = QStringLiteral("Erro no envio: ") + QString(6000, QLatin1Char('x'));
        const Status written = writeOperationsLog(ctx, longLine);
        QVERIFY(!written);
        QCOMPARE(written.error().number, 61);
        QVERIFY(ctx.session.operationsLogFailing());

        QVERIFY(QFile::remove(disk.filePath(QStringLiteral("enchimento"))));
        QVERIFY(writeOperationsLog(ctx, QStringLiteral("depois do disco cheio")));
        const QStringList lines = Ansi::splitLines(*Ansi::readText(ctx.config.operationsLogPath));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("primeira linha")));
        QVERIFY(lines[1].endsWith(QStringLiteral("depois do disco cheio")));
        QVERIFY(Ansi::readBytes(ctx.config.operationsLogPath)->endsWith("\r\n"));
        QVERIFY(!ctx.session.operationsLogFailing());
    }
};

QTEST_GUILESS_MAIN(TestOperationsLog)
#include "tst_operationslog.moc"

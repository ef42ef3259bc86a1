/*
 * Checks that file names kept as raw bytes come back unchanged through decodeFileName then
 * encodeFileName, and that shownFileName renders them for display. finishedName is also checked on
 * a name that carries a byte that is not UTF-8.
 */
#include "queue/filenames.h"
#include "queue/queuefiles.h"

#include <QTest>

// Names as bytes: every byte string comes back exactly, UTF-8 reads as text.
class TestFileNames final : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ascii") << QByteArray("pedido 1.txt") << QStringLiteral("pedido 1.txt");
        QTest::newRow("utf-8") << QByteArray("relat\xC3\xB3rio.txt") << QStringLiteral("relatório.txt");
        // From this row to the last but one, the bytes are not taken as UTF-8 text. Each byte is
        // expected to be displayed as its Windows-1252 character, while the encoded form must
        // still match the input byte for byte.
        QTest::newRow("windows-1252 byte") << QByteArray("relat\xE9rio.txt") << QStringLiteral("relatério.txt");
        QTest::newRow("truncated sequence") << QByteArray("a\xC3.txt") << QStringLiteral("aÃ.txt");
        QTest::newRow("overlong slash") << QByteArray("a\xC0\xAF.txt") << QStringLiteral("aÀ¯.txt");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xB3\xA9.txt") << QStringLiteral("í³©.txt");
        QTest::newRow("stand-in character itself") << QByteArray("\xEF\x9F\xA9.txt") << QStringLiteral("ïŸ©.txt");
        QTest::newRow("four-byte character") << QByteArray("\xF0\x9F\x93\x8E.txt") << QStringLiteral("📎.txt");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString name = decodeFileName(bytes);
        QCOMPARE(encodeFileName(name), bytes);
        QCOMPARE(shownFileName(name), shown);
    }

    // Upper-casing for the finished name leaves a foreign byte as it was.
    void finishedNameKeepsForeignBytes()
    {
        const QString name = decodeFileName(QByteArray("relat\xE9rio.txt"));
        // Only the ASCII letters change case: the byte E9 stays E9 rather than becoming C9, and
        // .txt becomes .OKK for a sent request.
        QCOMPARE(encodeFileName(finishedName(name, true)), QByteArray("RELAT\xE9RIO.OKK"));
    }
};

QTEST_GUILESS_MAIN(TestFileNames)
#include "tst_filenames.moc"

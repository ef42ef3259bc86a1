/*
 * Checks checkServerType over a table of values. A known data server name in any case, with or
 * without surrounding blanks, gives no message, and a blank value gives none either. Anything else
 * gives a message naming the trimmed value and listing the accepted names. Every row expects the
 * key Servidor, and isProblem() to be true exactly when the message is non-empty.
 */
#include "config/settingchecks.h"

#include <QTest>

class TestServerTypeCheck final : public QObject {
    Q_OBJECT

private slots:
    void serverType_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("message");
        const QString none;
        // One row per accepted name, each named after it and expecting an empty message.
        for (const char *known : { "SQLITE", "POSTGRESQL", "ORACLE", "SYBASEANY", "SYBASESRV", "SQLSERVER" })
            QTest::newRow(known) << QString::fromLatin1(known) << none;
        QTest::newRow("lower case") << QStringLiteral("sqlite") << none;
        QTest::newRow("mixed case, blanks around") << QStringLiteral("  PostgreSql ") << none;
        // Needed or not is decided where the value is needed.
        QTest::newRow("blank") << QStringLiteral("  ") << none;
        QTest::newRow("unknown") << QStringLiteral("MYSQL")
                                 << QStringLiteral("Servidor de dados desconhecido: MYSQL (use SQLITE, POSTGRESQL, "
                                                   "ORACLE, SYBASEANY, SYBASESRV ou SQLSERVER)");
        // The message names the value after trimming, so " ODBC " appears as ODBC.
        QTest::newRow("unknown, trimmed") << QStringLiteral(" ODBC ")
                                          << QStringLiteral("Servidor de dados desconhecido: ODBC (use SQLITE, "
                                                            "POSTGRESQL, ORACLE, SYBASEANY, SYBASESRV ou SQLSERVER)");
        // The whole trimmed value is matched, so a value that only begins with a known name is
        // still refused.
        QTest::newRow("a known name inside another") << QStringLiteral("SQLITE3")
                                                     << QStringLiteral("Servidor de dados desconhecido: SQLITE3 (use "
                                                                       "SQLITE, POSTGRESQL, ORACLE, SYBASEANY, "
                                                                       "SYBASESRV ou SQLSERVER)");
    }

    void serverType()
    {
        QFETCH(QString, value);
        QFETCH(QString, message);
        const SettingProblem problem = checkServerType(value);
        QCOMPARE(problem.key, QStringLiteral("Servidor"));
        QCOMPARE(problem.message, message);
        QCOMPARE(problem.isProblem(), !message.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServerTypeCheck)
#include "tst_servertypecheck.moc"

#include "erpschema.h"

#include <QTest>

// The shell tools (the demo, the packaging and benchmark scripts) make their ERP databases
// from the .sql copies: a copy that drifts from the program's description would test another
// schema than the one the statements are written for.
class TestErpSchema : public QObject {
    Q_OBJECT
private slots:
    void scriptCopiesStateTheDescription_data()
    {
        QTest::addColumn<QString>("serverType");
        QTest::newRow("SQLite") << QStringLiteral("SQLITE");
        QTest::newRow("PostgreSQL") << QStringLiteral("POSTGRESQL");
    }

    void scriptCopiesStateTheDescription()
    {
        QFETCH(QString, serverType);
        QStringList described;
        for (const QString &statement : erpSchemaStatements(serverType))
            described.append(statement.simplified());
        QCOMPARE(erpSchemaFileStatements(serverType), described);
    }
};

QTEST_GUILESS_MAIN(TestErpSchema)
#include "tst_erpschema.moc"

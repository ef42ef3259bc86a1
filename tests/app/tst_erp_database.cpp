#include "config/settings.h"

#include "builtprogram.h"
#include "erpschema.h"
#include "ptaxserver.h"
#include "smtpsink.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kToken = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");


} // namespace

// Tavelmor on a database the ERP made: every step of a pass works on its tables as they are,
// and the file's layout is left exactly as it was.
class TestErpDatabase final : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_dbPath;

    // Runs statements on the file with a connection of the test's own, closed afterwards.
    QList<QStringList> query(const QString &sql)
    {
        QList<QStringList> rows;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("erp"));
            db.setDatabaseName(m_dbPath);
            if (!db.open())
                qFatal("cannot open %s", qPrintable(m_dbPath));
            QSqlQuery q(db);
            if (!q.exec(sql))
                qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
                rows << row;
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("erp"));
        return rows;
    }

    int runOnce(QString *out, QString *err)
    {
        return runBuiltProgram("tavelmor",
            { QStringLiteral("--settings"), m_tmp.filePath(QStringLiteral("TAVELMOR.INI")), QStringLiteral("--once"),
                QStringLiteral("envio.log") },
            out, err);
    }

private slots:
    void eventMailsImportDashboardAndRates()
    {
        QVERIFY(m_tmp.isValid());
        QVERIFY(QDir(m_tmp.path()).mkpath(QStringLiteral("logs")));
        m_dbPath = m_tmp.filePath(QStringLiteral("erp.db"));
        for (const QString &sql : erpSchemaStatements(QStringLiteral("SQLITE")))
            query(sql);
        query(QStringLiteral("INSERT INTO CotarMoedaEM VALUES ('US$', '220', 'USD', 'C')"));
        const QDate today = QDate::currentDate();
        const QString lastStored = today.addDays(-6).toString(QStringLiteral("yyyyMMdd"));
        query(QStringLiteral("INSERT INTO GRLACOTA VALUES ('US$', '%1', 5.1234)").arg(lastStored));
        // Due in the last fraction of second 59, as a clock with sub-milliseconds writes it.
        query(QStringLiteral("INSERT INTO GRLAEVML VALUES ('erp@empresa.com.br', 'ERP', 'cliente@x.com', 'Cliente',"
                             " '%1 21:02:59.9995', NULL, '', '', 'Pedido faturado', 'NF', '12', '', '', 'Seu pedido')")
                  .arg(today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"))));
        const QList<QStringList> layout
            = query(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));

        SmtpSink sink;
        QVERIFY2(sink.start(), qPrintable(sink.errorString()));
        PtaxServer ptax;
        QString error;
        QVERIFY2(ptax.start(&error), qPrintable(error));

        Settings s;
        s.Manual = QStringLiteral("N");
        s.Automatico = QStringLiteral("S");
        s.Smtp = QStringLiteral("127.0.0.1");
        s.Porta = QString::number(sink.port());
        s.Tentativa = QStringLiteral("1");
        s.LocalLog = QStringLiteral("logs");
        s.LocalFila = QStringLiteral("logs");
        s.Servidor = QStringLiteral("SQLITE");
        s.Conexao = QStringLiteral("erp.db");
        s.UrlCotacao = ptax.serviceUrl();
        s.TokenCotacao = kToken;
        QVERIFY(writeSettingsFile(m_tmp.filePath(QStringLiteral("TAVELMOR.INI")), s));

        QString out, err;
        QCOMPARE(runOnce(&out, &err), 0);
        QVERIFY2(!out.contains(QStringLiteral("Erro")) && err.isEmpty(), qPrintable(out + err));
        // The event mail: sent once and stamped.
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY(!query(QStringLiteral("SELECT DATAEFE FROM GRLAEVML")).first().first().isEmpty());
        QVERIFY2(out.contains(QStringLiteral("Mensagens enviadas: 1  a enviar: 0")), qPrintable(out));
        // Counted once, after the event step: not before the pass as well.
        QCOMPARE(out.count(QStringLiteral("Mensagens enviadas:")), 1);
        // The rates: from the last stored day to yesterday, the header built from the token.
        // The stand-in's buying rate (CompraVenda C) of every weekday after the last stored day.
        QList<QStringList> expectedRates { { lastStored + QStringLiteral("=5.1234") } };
        for (QDate day = today.addDays(-5); day < today; day = day.addDays(1)) {
            if (day.dayOfWeek() <= 5)
                expectedRates << QStringList { day.toString(QStringLiteral("yyyyMMdd")) + u'='
                    + QString::number(PtaxServer::buyingRate(day), 'f', 4) };
        }
        const QString storedRates = QStringLiteral("SELECT ACOTA_DATA_COTA || '=' || printf('%.4f', ACOTA_VALOR_COTA)"
                                                   " FROM GRLACOTA WHERE ACOTA_MOEDA_COTA = 'US$' ORDER BY 1");
        QCOMPARE(query(storedRates), expectedRates);
        const int rates = query(QStringLiteral("SELECT COUNT(*) FROM GRLACOTA")).first().first().toInt();
        const QList<QJsonObject> requests = ptax.requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first()[QStringLiteral("headers")].toObject()[QStringLiteral("authorization")].toString(),
            QStringLiteral("Token token=") + kToken);

        // The next pass imports the first one's mailer log and sends nothing again.
        QCOMPARE(runOnce(&out, &err), 0);
        QVERIFY2(!out.contains(QStringLiteral("Erro")) && err.isEmpty(), qPrintable(out + err));
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY(query(QStringLiteral("SELECT COUNT(*) FROM LogEmailBl")).first().first().toInt() > 0);
        QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM GRLACOTA")).first().first().toInt(), rates);

        // No table, column or index was added to the ERP's file.
        QCOMPARE(query(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name")), layout);
    }
};

QTEST_GUILESS_MAIN(TestErpDatabase)
#include "tst_erp_database.moc"

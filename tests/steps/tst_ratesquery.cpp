/*
 * Tests the currency rate step in four ways. It checks the query text built for the rates web
 * service. It checks the statements storeRateReply sends through a recording engine, and how
 * failed stores end or pass over the rest of a reply. It also stores whole replies, served by a
 * local HTTP server, into a fresh database on each backend. The server and the databases are
 * started once in initTestCase; init gives every row a new temporary directory and clears the
 * server's recorded requests. Errors reach the test through a PassRecorder attached to the
 * RunContext, and its statuses are compared.
 */
#include "db/session.h"
#include "passrecorder.h"
#include "ptaxserver.h"
#include "rates/ratequery.h"
#include "ratesfixtures.h"
#include "recordingengine.h"
#include "run/runcontext.h"
#include "steps/rateupdate.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The arguments are pasted in raw, so callers supply the JSON quotes themselves. "\"5,2512\""
// yields a string, while a bare 5,2512 yields invalid JSON.
QByteArray record(const QByteArray &buying, const QByteArray &selling, const QByteArray &stamp)
{
    return "{\"cotacaoCompra\":" + buying + ",\"cotacaoVenda\":" + selling + ",\"dataHoraCotacao\":" + stamp + "}";
}

// Wraps the records in an object with an @odata.context key and a value array; rateList({}) gives
// "value":[].
QByteArray rateList(const QList<QByteArray> &records)
{
    QByteArray joined;
    for (const QByteArray &r : records)
        joined += (joined.isEmpty() ? "" : ",") + r;
    return "{\"@odata.context\":\"https://olinda/$metadata\",\"value\":[" + joined + "]}";
}

const QString Code = QStringLiteral("DOL");

} // namespace

class TestRatesQuery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void queryText_data();
    void queryText();
    void statementsAsSent_data();
    void statementsAsSent();
    void storeFailures_data();
    void storeFailures();
    void replies_data();
    void replies();

private:
    // Started once for the whole test; replies opens a fresh database on it for each row.
    RateDatabases m_databases;
    PtaxServer m_server;
    // Recreated by init, so each row's database files start in an empty directory.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRatesQuery::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY2(m_databases.start(&error), qPrintable(error));
}

void TestRatesQuery::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_server.clearRequests();
}

// The symbol is trimmed and then percent-encoded. An apostrophe is doubled before encoding (' to
// '' to %27%27) so it cannot close the quoted value.
void TestRatesQuery::queryText_data()
{
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("moeda");

    QTest::newRow("plain symbol") << "USD"
                                  << "USD";
    QTest::newRow("blanks around the symbol removed") << "  EUR  "
                                                      << "EUR";
    QTest::newRow("blank inside encoded") << "U SD"
                                          << "U%20SD";
    QTest::newRow("apostrophe doubled, stays inside its value") << "US'D"
                                                                << "US%27%27D";
    // &, $, = and # are encoded, so a symbol cannot add query parameters of its own.
    QTest::newRow("parameter separators encoded") << "U&$top=1#"
                                                  << "U%26%24top%3D1%23";
}

// The two dates go through as given, quoted. Paging, filter, ordering, format and selected fields
// are fixed in the expected text.
void TestRatesQuery::queryText()
{
    QFETCH(QString, symbol);
    QFETCH(QString, moeda);
    QCOMPARE(currencyRatesQueryText(symbol, QStringLiteral("01-06-2010"), QStringLiteral("12-10-2026")),
        QStringLiteral("@moeda=%27") + moeda
            + QStringLiteral("%27&@dataInicial=%2701-06-2010%27&@dataFinalCotacao=%2712-10-2026%27&$top=1000&$skip=0"
                             "&$filter=tipoBoletim%20eq%20%27Fechamento%27&$orderby=dataHoraCotacao&$format=json"
                             "&$select=cotacaoCompra,cotacaoVenda,dataHoraCotacao"));
}

// Only an upper-case "C" picks the buying rate; every other flag, empty included, picks the
// selling rate.
void TestRatesQuery::statementsAsSent_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<double>("rate");

    QTest::newRow("C: buying rate") << "C" << 5.1234;
    QTest::newRow("V: selling rate") << "V" << 5.2345;
    QTest::newRow("lower-case c: selling rate") << "c" << 5.2345;
    QTest::newRow("empty flag: selling rate") << "" << 5.2345;
}

// The engine is set to answer the '20100701' lookup with an existing row. So the first day is only
// looked up, and only the second day is inserted, with the rate chosen by the flag.
void TestRatesQuery::statementsAsSent()
{
    QFETCH(QString, flag);
    QFETCH(double, rate);

    DatabaseSession session;
    auto owned = std::make_unique<RecordingEngine>();
    RecordingEngine &engine = *owned;
    session.setEngine(std::move(owned));
    engine.answer(QStringLiteral("'20100701'"),
        RecordingEngine::table({ QStringLiteral("ACOTA_DATA_COTA") }, { { QStringLiteral("20100701") } }));
    PassRecorder window;
    RunContext ctx;
    // session is declared before ctx, so the lent database outlives the context that uses it.
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    storeRateReply(ctx,
        QString::fromUtf8(rateList({ record("4.0", "4.1", "\"2010-07-01 13:03:29.417\""),
            record("5.1234", "5.2345", "\"2010-07-02 13:03:29.417\"") })),
        QStringLiteral("O'B"), flag);

    // The currency code (from the database), the day and the rate (from the reply) are bound,
    // never written in.
    const QString dayQuery
        = QStringLiteral("SELECT * FROM GRLACOTA  WHERE ACOTA_MOEDA_COTA = ?  AND  ACOTA_DATA_COTA  = ? ");
    QCOMPARE(engine.statements(),
        (QStringList { dayQuery, dayQuery,
            QStringLiteral("INSERT INTO GRLACOTA(  ACOTA_MOEDA_COTA, ACOTA_DATA_COTA, ACOTA_VALOR_COTA) VALUES (  ?, "
                           " ?,  ?) ") }));
    QList<QVariantList> values;
    // Only query and execute calls carry bound values; the other calls in the trail are skipped
    // here.
    for (const RecordingEngine::Call &call : engine.calls) {
        if (call.kind == RecordingEngine::Call::Query || call.kind == RecordingEngine::Call::Execute)
            values.append(call.values);
    }
    QCOMPARE(values,
        (QList<QVariantList> { { QStringLiteral("O'B"), QStringLiteral("20100701") },
            { QStringLiteral("O'B"), QStringLiteral("20100702") },
            { QStringLiteral("O'B"), QStringLiteral("20100702"), rate } }));
    // The trail shows the two lookups followed by the single insert's calls.
    QCOMPARE(engine.trail(), QStringLiteral("QQBEC"));
    QVERIFY(window.statuses.isEmpty());
}

// Every row stores a reply for 1, 2 and 5 July and makes the 2 July lookup or insert fail. The
// trail strings are split per day. With 3146 the day fails, a status is kept and nothing after it
// is read. With 3158 no status is kept and 5 July is still stored.
void TestRatesQuery::storeFailures_data()
{
    QTest::addColumn<bool>("failInsert");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("trail");
    QTest::addColumn<QStringList>("statuses");

    QTest::newRow("rejected insert rolled back, reading ends")
        << true << 3146
        << "QBEC"
           "QBER"
        << QStringList { QStringLiteral("Erro: 3146- recusado Erro na atualização da cotação.") };
    QTest::newRow("rejected lookup ends the reading")
        << false << 3146
        << "QBEC"
           "Q"
        << QStringList { QStringLiteral("Erro: 3146- recusado Erro na atualização da cotação.") };
    QTest::newRow("busy engine on insert passed over") << true << 3158
                                                       << "QBEC"
                                                          "QBER"
                                                          "QBEC"
                                                       << QStringList {};
    QTest::newRow("busy engine on lookup passed over") << false << 3158
                                                       << "QBEC"
                                                          "Q"
                                                          "QBEC"
                                                       << QStringList {};
}

// failInsert picks whether the failure hits the insert or the lookup for '20100702'.
void TestRatesQuery::storeFailures()
{
    QFETCH(bool, failInsert);
    QFETCH(int, number);
    QFETCH(QString, trail);
    QFETCH(QStringList, statuses);

    DatabaseSession session;
    auto owned = std::make_unique<RecordingEngine>();
    RecordingEngine &engine = *owned;
    session.setEngine(std::move(owned));
    const Failure failure { number, QStringLiteral("recusado"), QStringLiteral("QODBC") };
    if (failInsert)
        engine.failExecute(QStringLiteral("'20100702'"), failure);
    else
        engine.answer(QStringLiteral("'20100702'"), std::unexpected(failure));
    PassRecorder window;
    RunContext ctx;
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    storeRateReply(ctx,
        QString::fromUtf8(rateList({ record("5.1", "5.2", "\"2010-07-01 13:00:00\""),
            record("5.1", "5.2", "\"2010-07-02 13:00:00\""), record("5.1", "5.2", "\"2010-07-05 13:00:00\"") })),
        Code, QStringLiteral("V"));

    QCOMPARE(engine.trail(), trail);
    QCOMPARE(window.statuses, statuses);
}

// kind picks which reply the server gives, through serviceUrl: canned bodies or the garbage and
// cut replies. before holds rows stored first and after the rows expected afterwards, both as
// "day=value". Expected statuses are compared with statusesMatch rather than exactly.
void TestRatesQuery::replies_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QStringList>("statuses");

    const QString canned = QStringLiteral("canned/reply");
    const QString notJson
        = QStringLiteral("Erro em Consulta de Cotação para moeda DOL Resposta do webservice não é JSON válido*");
    const auto httpStatus = [](const QString &line) {
        return QStringLiteral("Erro em Consulta de Cotação para moeda DOL Resposta do webservice: HTTP ") + line;
    };
    const QString noReply = QStringLiteral("ERRO  em Consulta de Cotação para moeda DOL Sem retorno do webservice");
    // Buying rates end in 6 and selling rates in 2, so the flag rows show which column was stored.
    const QByteArray threeDays = rateList({ record("5.2506", "5.2512", "\"2010-07-01 13:03:29.417\""),
        record("5.1506", "5.1512", "\"2010-07-02 13:02:10.000\""),
        record("5.0506", "5.0512", "\"2010-07-05 13:04:00.999\"") });

    // Every row is repeated for each backend, with the backend's name in front of the row name.
    for (const QString &backend : RateDatabases::backends()) {
        const auto row = [&backend](const char *name) {
            // QTest::newRow returns a reference; a pointer is returned so the lambda can hand it
            // out and callers can stream into *row(...).
            return &QTest::newRow(qPrintable(backend + QStringLiteral(": ") + QString::fromUtf8(name)));
        };
        *row("selling rates by default") << backend << canned << threeDays << 200 << Code << "V" << QStringList {}
                                         << QStringList { u"20100701=5.2512"_s, u"20100702=5.1512"_s,
                                                u"20100705=5.0512"_s }
                                         << QStringList {};
        *row("buying rates with C") << backend << canned << threeDays << 200 << Code << "C" << QStringList {}
                                    << QStringList { u"20100701=5.2506"_s, u"20100702=5.1506"_s, u"20100705=5.0506"_s }
                                    << QStringList {};
        *row("empty value array") << backend << canned << rateList({}) << 200 << Code << "V" << QStringList {}
                                  << QStringList {} << QStringList {};
        *row("error object") << backend << canned
                             << QByteArray("{\"status\":400,\"message\":\"Parâmetro inválido: moeda\"}") << 400 << Code
                             << "V" << QStringList {} << QStringList {}
                             << QStringList { u"Erro em Consulta de Cotação para moeda DOL 400 Tipo de erro (http): "_s
                                              u"Parâmetro inválido: moeda"_s };
        *row("nested error object, message first")
            << backend << canned
            << QByteArray("{\"error\":{\"message\":\"Recurso não encontrado\",\"status\":\"NotFound\"}}") << 404 << Code
            << "V" << QStringList {} << QStringList {}
            << QStringList { u"Erro em Consulta de Cotação para moeda DOL NotFound Tipo de erro (http): "_s
                             u"Recurso não encontrado"_s };
        *row("error object without message")
            << backend << canned << QByteArray("{\"status\":500}") << 500 << Code << "V" << QStringList {}
            << QStringList {}
            << QStringList { u"Erro em Consulta de Cotação para moeda DOL 500 Tipo de "_s
                             u"erro (http): "_s };
        *row("HTML error page: its status")
            << backend << canned << QByteArray("<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>")
            << 502 << Code << "V" << QStringList {} << QStringList {}
            << QStringList { httpStatus(QStringLiteral("502 Bad Gateway")) };
        *row("404 body: its status") << backend << canned << QByteArray("Not Found") << 404 << Code << "V"
                                     << QStringList {} << QStringList {}
                                     << QStringList { httpStatus(QStringLiteral("404 Not Found")) };
        *row("empty reply") << backend << canned << QByteArray() << 200 << Code << "V" << QStringList {}
                            << QStringList {} << QStringList { noReply };
        *row("blank reply") << backend << canned << QByteArray(" \r\n ") << 200 << Code << "V" << QStringList {}
                            << QStringList {} << QStringList { noReply };
        *row("JSON without a value list") << backend << canned << QByteArray("{\"value\":{\"a\":1}}") << 200 << Code
                                          << "V" << QStringList {} << QStringList {} << QStringList {};
        *row("5 MB of garbage") << backend << QStringLiteral("garbage") << QByteArray() << 200 << Code << "V"
                                << QStringList {} << QStringList {} << QStringList { notJson };
        *row("reply cut, no length announced: nothing stored in part")
            << backend << QStringLiteral("cutclose") << QByteArray() << 200 << Code << "V" << QStringList {}
            << QStringList {} << QStringList { notJson };
        *row("reply cut before its announced length")
            << backend << QStringLiteral("cut") << QByteArray() << 200 << Code << "V" << QStringList {}
            << QStringList {}
            << QStringList { QStringLiteral("Falha na conexão com BC:  - HTTP ERROR: 200: OK - *"), noReply };
        *row("rates written as text with a comma")
            << backend << canned
            << rateList({ record("1", "\"5,2512\"", "\"2010-07-01 13:00:00\""),
                   record("1", "\"1.234,5678\"", "\"2010-07-02 13:00:00\""),
                   record("1", "\" 5.25 \"", "\"2010-07-05 13:00:00\"") })
            << 200 << Code << "V" << QStringList {}
            << QStringList { u"20100701=5.2512"_s, u"20100702=1234.5678"_s, u"20100705=5.2500"_s } << QStringList {};
        *row("a number with a comma breaks the reply, nothing stored")
            << backend << canned
            << rateList(
                   { record("1", "5.2", "\"2010-07-01 13:00:00\""), record("1", "5,2512", "\"2010-07-02 13:00:00\"") })
            << 200 << Code << "V" << QStringList {} << QStringList {} << QStringList { notJson };
        // A zero or a guess stored would be used by every invoice of that day, and a stored day
        // is never changed: nothing is stored, and the day is asked again.
        const auto refused = [](const char *day, const char *given) {
            // The day is shown as day/month/year, and the refused value as the reply printed it.
            return QStringList { u"Cotação de DOL em %1 recusada (valor %2, não é um decimal positivo)*"_s.arg(
                QLatin1String(day), QLatin1String(given)) };
        };
        const QByteArray day1 = "\"2010-07-01 13:00:00\"";
        const QByteArray day2 = "\"2010-07-02 13:00:00\"";
        const QByteArray day5 = "\"2010-07-05 13:00:00\"";
        // given is the raw JSON put in the 2 July record; shown is how the status prints it. For
        // example 0.00004 appears as 4e-05 and 1.5e11 as 150000000000.
        const struct {
            const char *name;
            QByteArray given;
            const char *shown;
        } unusable[] = {
            { "null rate", "null", "null" },
            { "zero", "0", "0" },
            { "negative", "-5.1", "-5.1" },
            { "negative text", "\"-3.5\"", "-3.5" },
            { "exponent text", "\"5e-1\"", "5e-1" },
            { "not a number", "\"abc\"", "abc" },
            { "a boolean", "true", "true" },
            { "zero once rounded to four decimals", "0.00004", "4e-05" },
            { "beyond NUMERIC(15,4)", "1.5e11", "150000000000" },
        };
        // Each unusable value sits on 2 July between two good days. Only 1 July is stored: the
        // refusal also keeps 5 July out.
        for (const auto &u : unusable) {
            *row(qPrintable(u"refused, nothing stored from its day on: "_s + QLatin1String(u.name)))
                << backend << canned
                << rateList({ record("1", "5.1", day1), record("1", u.given, day2), record("1", "5.3", day5) }) << 200
                << Code << "V" << QStringList {} << QStringList { u"20100701=5.1000"_s }
                << refused("02/07/2010", u.shown);
        }
        *row("missing rate refused") << backend << canned
                                     << rateList(
                                            { "{\"cotacaoCompra\":1,\"dataHoraCotacao\":\"2010-07-09 13:00:00\"}" })
                                     << 200 << Code << "V" << QStringList {} << QStringList {}
                                     << refused("09/07/2010", "ausente");
        *row("earliest refused day counts, whatever the order")
            << backend << canned
            << rateList({ record("1", "5.5", day5), record("1", "null", day2), record("1", "5.1", day1) }) << 200
            << Code << "V" << QStringList {} << QStringList { u"20100701=5.1000"_s } << refused("02/07/2010", "null");
        *row("a number with an exponent is a number")
            << backend << canned << rateList({ record("1", "5.2512e0", day1), record("1", "52512E-4", day2) }) << 200
            << Code << "V" << QStringList {} << QStringList { u"20100701=5.2512"_s, u"20100702=5.2512"_s }
            << QStringList {};
        *row("records without a usable day skipped")
            << backend << canned
            << rateList({ record("1", "5.1", "\"2026-02-30 13:00:00\""), record("1", "5.2", "\"01/07/2010\""),
                   record("1", "5.3", "20100701"), record("1", "5.4", "null"), record("1", "5.5", "\"2010-7-1 13:00\""),
                   "{\"cotacaoVenda\":5.6}", "17", record("1", "5.7", "\"2010-07-06 13:00:00\"") })
            << 200 << Code << "V" << QStringList {} << QStringList { u"20100706=5.7000"_s } << QStringList {};
        *row("duplicate days inserted once")
            << backend << canned
            << rateList(
                   { record("1", "5.1", "\"2010-07-01 13:00:00\""), record("1", "5.9", "\"2010-07-01 16:00:00\"") })
            << 200 << Code << "V" << QStringList {} << QStringList { u"20100701=5.1000"_s } << QStringList {};
        *row("stored day kept unchanged")
            << backend << canned << threeDays << 200 << Code << "V" << QStringList { u"20100702=9.9999"_s }
            << QStringList { u"20100701=5.2512"_s, u"20100702=9.9999"_s, u"20100705=5.0512"_s } << QStringList {};
        *row("currency code with an apostrophe")
            << backend << canned << threeDays << 200 << "D'L"
            << "V" << QStringList { u"20100702=9.9999"_s }
            << QStringList { u"20100701=5.2512"_s, u"20100702=9.9999"_s, u"20100705=5.0512"_s } << QStringList {};
        *row("blanks inside the reply's JSON")
            << backend << canned
            << QByteArray("{ \"value\" : [ { \"cotacaoVenda\" : 5.25 , \"dataHoraCotacao\" : \"2010-07-01\" } ] }\n")
            << 200 << Code << "V" << QStringList {} << QStringList { u"20100701=5.2500"_s } << QStringList {};
    }
}

// Each row opens a fresh database on its backend, stores before, serves the row's body and runs
// the query. It then compares stored rows, statuses and the number of requests.
void TestRatesQuery::replies()
{
    QFETCH(QString, backend);
    QFETCH(QString, kind);
    QFETCH(QByteArray, body);
    QFETCH(int, httpStatus);
    QFETCH(QString, code);
    QFETCH(QString, flag);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, statuses);

    DatabaseSession session;
    // A failed open becomes the row's failure, with the error's description as the message.
    const Status opened = m_databases.openFresh(session, backend, m_dir->path());
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().description));
    // Pre-stored rows are written as literal SQL, with the code's apostrophes doubled, e.g. D'L
    // becomes 'D''L'. Each row is split at '=' into day and value.
    for (const QString &stored : before) {
        const QString why = execOrWhy(session,
            QStringLiteral("INSERT INTO GRLACOTA (ACOTA_MOEDA_COTA, ACOTA_DATA_COTA, ACOTA_VALOR_COTA)"
                           " VALUES ('%1', '%2', %3)")
                .arg(QString(code).replace(QLatin1Char('\''), QStringLiteral("''")), stored.section(u'=', 0, 0),
                    stored.section(u'=', 1)));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // Every row uses the same reply name; the row's kind chooses the URL that decides how the
    // server sends it.
    m_server.setCannedReply(QStringLiteral("reply"), body, httpStatus);
    PassRecorder window;
    RunContext ctx;
    ctx.config.settings.UrlCotacao = m_server.serviceUrl(kind);
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    queryCurrencyRates(ctx, code, QStringLiteral("220"), QStringLiteral("USD"), flag, QStringLiteral("07-01-2010"),
        QStringLiteral("07-09-2010"));

    QCOMPARE(storedRates(session, code), after);
    QVERIFY2(statusesMatch(window.statuses, statuses), qPrintable(window.statuses.join(u'|')));
    // Failures must show up only as statuses, never as messages.
    QVERIFY(window.messages.isEmpty());
    // Qt sends a request again (a few times at most) when the connection closes before it has
    // read any of the reply; a reply cut by the server can reach it that way, data and close
    // together. Every other reply is asked for once.
    const qsizetype requests = m_server.requests().size();
    QVERIFY2(requests == 1 || (kind.startsWith(QStringLiteral("cut")) && requests <= 4),
        qPrintable(QString::number(requests)));
}

QTEST_GUILESS_MAIN(TestRatesQuery)
#include "tst_ratesquery.moc"

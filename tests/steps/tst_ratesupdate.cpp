/*
 * Tests runRateUpdate against the local PtaxServer and a fresh database for each backend, or
 * against a SpyEngine that records every SQL text and answers canned tables. Each test builds a
 * DatabaseSession, lends it to a RunContext, attaches a PassRecorder that captures statuses and
 * messages, and runs the step. It then checks the stored rates, the date ranges decoded from the
 * server's logged request paths, and the status lines. initTestCase starts the server and
 * databases once. init gives each test a new temporary directory and clears the request log, so
 * request checks see only the current test's traffic.
 */
#include "db/session.h"
#include "ptaxserver.h"
#include "ratesfixtures.h"
#include "recordingengine.h"
#include "run/runcontext.h"
#include "steps/rateupdate.h"

#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

// 15 July 2010, so yesterday is 14 July and the threshold of 1 June lies behind it.
const QDateTime FixedNow(QDate(2010, 7, 15), QTime(10, 0));
const QDate Yesterday(2010, 7, 14);

// One row of CotarMoedaEM in column order: MoedaTavl, MoedaCodBC, MoedaSimBC, CompraVenda; a null
// symbol is written as SQL NULL by insertCurrency.
struct Currency {
    QString code, codBC, symbol, flag;
};

// Quotes a value as an SQL literal and doubles each apostrophe, so D'L becomes 'D''L'; the copy
// keeps the caller's string unchanged, since replace works in place.
QString sqlText(const QString &value)
{
    return u"'"_s + QString(value).replace(u"'"_s, u"''"_s) + u"'"_s;
}

QString insertCurrency(const Currency &c)
{
    return u"INSERT INTO CotarMoedaEM (MoedaTavl, MoedaCodBC, MoedaSimBC, CompraVenda) VALUES (%1, %2, %3, %4)"_s.arg(
        sqlText(c.code), sqlText(c.codBC), c.symbol.isNull() ? u"NULL"_s : sqlText(c.symbol), sqlText(c.flag));
}

// The day is quoted but not escaped and the value goes in unquoted as a numeric literal, so
// callers pass yyyyMMdd days and plain decimal numbers.
QString insertRate(const QString &code, const QString &day, const QString &value)
{
    return u"INSERT INTO GRLACOTA (ACOTA_MOEDA_COTA, ACOTA_DATA_COTA, ACOTA_VALOR_COTA) VALUES (%1, '%2', %3)"_s.arg(
        sqlText(code), day, value);
}

// The stand-in's rate for each weekday of the range, as stored.
QStringList expectedRates(const QDate &first, const QDate &last, bool buying)
{
    // Builds "yyyyMMdd=rate" lines with four decimals, in the format storedRates returns. Selling
    // adds 0.0006 to the server's buying rate, so currencies flagged V expect that offset and the
    // one flagged C expects the plain buying rate.
    QStringList list;
    for (const QDate &day : weekdays(first, last))
        list.append(day.toString(u"yyyyMMdd"_s) + u'='
            + QString::number(PtaxServer::buyingRate(day) + (buying ? 0.0 : 0.0006), 'f', 4));
    return list;
}

// "moeda first last" of each request, decoded, without the quotes around each value.
QStringList askedRanges(const QList<QJsonObject> &requests)
{
    QStringList list;
    for (const QJsonObject &request : requests) {
        // Only the part after '?' is parsed; chopped(1).mid(1) drops the first and last character,
        // so a decoded 'USD' gives USD, and a symbol sent as 'US''D' keeps its doubled apostrophe.
        const QUrlQuery query(request[u"path"_s].toString().section(u'?', 1));
        QStringList values;
        for (const QString &key : { u"@moeda"_s, u"@dataInicial"_s, u"@dataFinalCotacao"_s })
            values.append(query.queryItemValue(key, QUrl::FullyDecoded).chopped(1).mid(1));
        list.append(values.join(u' '));
    }
    return list;
}

} // namespace

class TestRatesUpdate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void queriesPerServerType_data();
    void queriesPerServerType();
    void passBringsRatesUpToYesterday_data();
    void passBringsRatesUpToYesterday();
    void serverClockGivesYesterday_data();
    void serverClockGivesYesterday();
    void runFailures_data();
    void runFailures();
    void noDatabaseReturnsAtOnce();
    void stopsBetweenCurrencies();
    void refusedRateAskedAgain_data();
    void refusedRateAskedAgain();

private:
    // Forwards to m_databases with this test's temporary directory; serverClockGivesYesterday
    // passes a null QDateTime and then expects ranges built from today's date.
    Status openFresh(DatabaseSession &session, const QString &backend, const QDateTime &fixedNow = FixedNow);

    RateDatabases m_databases;
    PtaxServer m_server;
    // Replaced by init before every test, so each test opens its databases in an empty directory.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestRatesUpdate::initTestCase()
{
    QString error;
    // Both fixtures start once for the whole case; a failure here aborts every test with the
    // reported reason.
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY2(m_databases.start(&error), qPrintable(error));
}

void TestRatesUpdate::init()
{
    // Assigning a new directory destroys the previous one, so files from the last test are gone
    // before the next one opens.
    m_dir = std::make_unique<QTemporaryDir>();
    m_server.clearRequests();
}

Status TestRatesUpdate::openFresh(DatabaseSession &session, const QString &backend, const QDateTime &fixedNow)
{
    return m_databases.openFresh(session, backend, m_dir->path(), fixedNow);
}

void TestRatesUpdate::queriesPerServerType_data()
{
    QTest::addColumn<QString>("serverType");
    // One row per server type name, fed to serverTypeFromName.
    for (const char *type : { "ORACLE", "SYBASEANY", "SYBASESRV", "SQLSERVER", "POSTGRESQL", "SQLITE" })
        QTest::newRow(type) << QString::fromLatin1(type);
}

// Checks the SQL text and recordset mode the step uses for each server type, without a real
// database. The first query asks the server's clock, the second reads the currency list and the
// third the last stored day. Only SQLSERVER reads the currency list in Plain mode, and every
// GRLACOTA read uses Snapshot.
void TestRatesUpdate::queriesPerServerType()
{
    QFETCH(QString, serverType);

    auto recording = std::make_unique<RecordingEngine>();
    const auto lastDay = [](const QString &day) { return RecordingEngine::table({ u"ULTCOTA"_s }, { { day } }); };
    recording->answer(u"FROM CotarMoedaEM"_s,
        RecordingEngine::table({ u"MoedaTavl"_s, u"MoedaCodBC"_s, u"MoedaSimBC"_s, u"CompraVenda"_s },
            { { u"CHF"_s, u"425"_s, u"CHF"_s, u"V"_s }, { u"DOL"_s, u"220"_s, u"USD"_s, u"V"_s },
                { u"EUR"_s, u"978"_s, u"EUR"_s, u"C"_s }, { u"LIB"_s, u"540"_s, u"GBP"_s, u"V"_s },
                { u"YEN"_s, u"470"_s, u"JPY"_s, u"V"_s } }));
    // CHF's last day, 15 July, is after yesterday, so it gets no request and no status. DOL has no
    // answer and LIB's last day is older than 6 January 2010, so both start there. EUR continues
    // from 5 July, and YEN, already at yesterday, asks for that single day.
    recording->answer(u"ULTCOTA FROM GRLACOTA  WHERE ACOTA_MOEDA_COTA = 'CHF'"_s, lastDay(u"20100715"_s));
    recording->answer(u"ULTCOTA FROM GRLACOTA  WHERE ACOTA_MOEDA_COTA = 'EUR'"_s, lastDay(u"20100705"_s));
    recording->answer(u"ULTCOTA FROM GRLACOTA  WHERE ACOTA_MOEDA_COTA = 'LIB'"_s, lastDay(u"20090315"_s));
    recording->answer(u"ULTCOTA FROM GRLACOTA  WHERE ACOTA_MOEDA_COTA = 'YEN'"_s, lastDay(u"20100714"_s));
    // The reference is taken before the session takes ownership, so the recorded queries stay
    // readable after setEngine.
    auto spyOwned = std::make_unique<SpyEngine>(std::move(recording), FixedNow);
    SpyEngine &spy = *spyOwned;
    DatabaseSession session;
    session.serverType = serverTypeFromName(serverType);
    session.setEngine(std::move(spyOwned));
    PassRecorder window;
    RunContext ctx;
    ctx.config.settings.UrlCotacao = m_server.serviceUrl();
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    runRateUpdate(ctx);

    // More than three queries guarantees that the indexed comparisons below stay in range.
    QVERIFY(spy.queries.size() > 3);
    QCOMPARE(spy.queries[0].first, serverNowQuery(serverTypeFromName(serverType)));
    QCOMPARE(spy.queries[1].first,
        u"SELECT        MoedaTavl, MoedaCodBC, MoedaSimBC, CompraVenda  FROM CotarMoedaEM  ORDER BY 1 "_s);
    QCOMPARE(spy.queries[1].second, serverType == u"SQLSERVER"_s ? RecordsetMode::Plain : RecordsetMode::Snapshot);
    QCOMPARE(
        spy.queries[2].first, u"SELECT MAX(ACOTA_DATA_COTA) AS ULTCOTA FROM GRLACOTA  WHERE ACOTA_MOEDA_COTA = ? "_s);
    for (const auto &[sql, mode] : spy.queries) {
        if (sql.contains(u"FROM GRLACOTA"_s))
            QCOMPARE(mode, RecordsetMode::Snapshot);
    }

    const QList<QJsonObject> requests = m_server.requests();
    QCOMPARE(askedRanges(requests),
        (QStringList { u"USD 01-06-2010 07-14-2010"_s, u"EUR 07-05-2010 07-14-2010"_s, u"GBP 01-06-2010 07-14-2010"_s,
            u"JPY 07-14-2010 07-14-2010"_s }));
    // The full path of the first request shows the wire form: values wrapped in percent-encoded
    // apostrophes, dates as MM-dd-yyyy, only closing bulletins, the first 1000 rows and three
    // selected fields.
    QVERIFY(requests[0][u"path"_s].toString().endsWith(
        u"?@moeda=%27USD%27&@dataInicial=%2701-06-2010%27&@dataFinalCotacao=%2707-14-2010%27&$top=1000&$skip=0"
        "&$filter=tipoBoletim%20eq%20%27Fechamento%27&$orderby=dataHoraCotacao&$format=json"
        "&$select=cotacaoCompra,cotacaoVenda,dataHoraCotacao"_s));
    // Statuses name the currency by its MoedaTavl code, not by its symbol, and skipped CHF
    // produces none.
    QCOMPARE(window.statuses,
        (QStringList { u"Atualizando cotação de DOL"_s, u"Atualizando cotação de EUR"_s,
            u"Atualizando cotação de LIB"_s, u"Atualizando cotação de YEN"_s }));
    QVERIFY(window.messages.isEmpty());
}

void TestRatesUpdate::passBringsRatesUpToYesterday_data()
{
    QTest::addColumn<QString>("backend");
    for (const QString &backend : RateDatabases::backends())
        QTest::newRow(qPrintable(backend)) << backend;
}

void TestRatesUpdate::passBringsRatesUpToYesterday()
{
    QFETCH(QString, backend);
    DatabaseSession session;
    const Status opened = openFresh(session, backend);
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().description));
    const QList<Currency> currencies = {
        { u"DOL"_s, u"220"_s, u"USD"_s, u"V"_s }, // new
        { u"EUR"_s, u"978"_s, u"EUR"_s, u"C"_s }, // continues from its last day
        { u"D'L"_s, u"221"_s, u" USD "_s, u"V"_s }, // apostrophe in the code, blanks around the symbol
        { u"QTE"_s, u"222"_s, u"US'D"_s, u"V"_s }, // apostrophe in the symbol
        { u"OLD"_s, u"223"_s, u"GBP"_s, u"V"_s }, // last day before the threshold
        { u"FUT"_s, u"224"_s, u"JPY"_s, u"V"_s }, // last day after yesterday: skipped
    };
    for (const Currency &c : currencies) {
        const QString why = execOrWhy(session, insertCurrency(c));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // EUR, OLD and FUT are seeded with one existing day each, so the pass must continue from it,
    // fall back to the default first day, or skip the currency.
    for (const QString &sql : { insertRate(u"EUR"_s, u"20100705"_s, u"9.9999"_s),
             insertRate(u"OLD"_s, u"20090315"_s, u"1.0000"_s), insertRate(u"FUT"_s, u"20100715"_s, u"2.0000"_s) }) {
        const QString why = execOrWhy(session, sql);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    PassRecorder window;
    RunContext ctx;
    ctx.config.settings.UrlCotacao = m_server.serviceUrl();
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    runRateUpdate(ctx);

    const QDate firstDefault(2010, 1, 6);
    // EUR is flagged C and expects buying rates from 5 July; its first entry stays at the seeded
    // 9.9999, so the pass asks for that day again but does not overwrite it.
    QStringList eur = expectedRates(QDate(2010, 7, 5), Yesterday, true);
    eur.first() = u"20100705=9.9999"_s;
    const QStringList dol = expectedRates(firstDefault, Yesterday, false);
    // Rerun after the second pass to show it adds nothing. D'L and QTE, flagged V like DOL, get
    // the same selling rates, OLD keeps its old row before them, and FUT is untouched.
    const auto checkTables = [&] {
        QCOMPARE(storedRates(session, u"DOL"_s), dol);
        QCOMPARE(storedRates(session, u"D'L"_s), dol);
        QCOMPARE(storedRates(session, u"QTE"_s), dol);
        QCOMPARE(storedRates(session, u"EUR"_s), eur);
        QCOMPARE(storedRates(session, u"OLD"_s), QStringList { u"20090315=1.0000"_s } + dol);
        QCOMPARE(storedRates(session, u"FUT"_s), QStringList { u"20100715=2.0000"_s });
    };
    checkTables();
    // Statuses follow the ORDER BY 1 of the currency query, so D'L comes before DOL, and FUT is
    // absent.
    const QStringList updating = { u"Atualizando cotação de D'L"_s, u"Atualizando cotação de DOL"_s,
        u"Atualizando cotação de EUR"_s, u"Atualizando cotação de OLD"_s, u"Atualizando cotação de QTE"_s };
    QCOMPARE(window.statuses, updating);
    // Requests follow the same order; the symbol " USD " is sent trimmed as USD, and US'D is sent
    // with its apostrophe doubled.
    QCOMPARE(askedRanges(m_server.requests()),
        (QStringList { u"USD 01-06-2010 07-14-2010"_s, u"USD 01-06-2010 07-14-2010"_s, u"EUR 07-05-2010 07-14-2010"_s,
            u"GBP 01-06-2010 07-14-2010"_s, u"US''D 01-06-2010 07-14-2010"_s }));

    // The next pass asks again from each last stored day and adds nothing.
    m_server.clearRequests();
    window.statuses.clear();
    // With yesterday now stored, each currency asks only from 14 July to 14 July.
    runRateUpdate(ctx);
    checkTables();
    QCOMPARE(window.statuses, updating);
    QCOMPARE(askedRanges(m_server.requests()),
        (QStringList { u"USD 07-14-2010 07-14-2010"_s, u"USD 07-14-2010 07-14-2010"_s, u"EUR 07-14-2010 07-14-2010"_s,
            u"GBP 07-14-2010 07-14-2010"_s, u"US''D 07-14-2010 07-14-2010"_s }));
    QVERIFY(window.messages.isEmpty());
}

void TestRatesUpdate::serverClockGivesYesterday_data()
{
    passBringsRatesUpToYesterday_data();
}

void TestRatesUpdate::serverClockGivesYesterday()
{
    QFETCH(QString, backend);
    DatabaseSession session;
    const Status opened = openFresh(session, backend, QDateTime());
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().description));
    const QDate yesterday = QDate::currentDate().addDays(-1);
    // The last stored day is nine days before the real yesterday. The request starts at that day,
    // which is asked again, while the new rows start on the day after it.
    const QDate lastStored = yesterday.addDays(-9);
    for (const QString &sql : { insertCurrency({ u"DOL"_s, u"220"_s, u"USD"_s, u"V"_s }),
             insertRate(u"DOL"_s, lastStored.toString(u"yyyyMMdd"_s), u"3.0000"_s) }) {
        const QString why = execOrWhy(session, sql);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    PassRecorder window;
    RunContext ctx;
    ctx.config.settings.UrlCotacao = m_server.serviceUrl();
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    runRateUpdate(ctx);

    QStringList expected = expectedRates(lastStored.addDays(1), yesterday, false);
    expected.prepend(lastStored.toString(u"yyyyMMdd"_s) + u"=3.0000"_s);
    QCOMPARE(storedRates(session, u"DOL"_s), expected);
    QCOMPARE(askedRanges(m_server.requests()),
        QStringList { u"USD "_s + lastStored.toString(u"MM-dd-yyyy"_s) + u' ' + yesterday.toString(u"MM-dd-yyyy"_s) });
}

void TestRatesUpdate::runFailures_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("asked");

    for (const QString &backend : RateDatabases::backends()) {
        // Returns a pointer to the new QTestData so the chained << calls can follow a dereference.
        const auto row = [&backend](const char *name) {
            return &QTest::newRow(qPrintable(backend + u": "_s + QString::fromUtf8(name)));
        };
        *row("empty currency list: nothing sent, nothing shown")
            << backend << u"DELETE FROM CotarMoedaEM"_s << QStringList {} << QStringList {};
        *row("currency list unreadable ends the run")
            << backend << u"DROP TABLE CotarMoedaEM"_s << QStringList { u"Erro: *"_s } << QStringList {};
        *row("null symbol ends the run at its currency")
            << backend << u"UPDATE CotarMoedaEM SET MoedaSimBC = NULL WHERE MoedaTavl = 'EUR'"_s
            << QStringList { u"Atualizando cotação de DOL"_s,
                   u"Erro: 94- Invalid use of Null Erro verificando moedas a importar cotação, verifique os "
                   "parâmetros."_s }
            << QStringList { u"USD 07-14-2010 07-14-2010"_s };
    }
}

void TestRatesUpdate::runFailures()
{
    QFETCH(QString, backend);
    QFETCH(QString, breakage);
    QFETCH(QStringList, statuses);
    QFETCH(QStringList, asked);

    DatabaseSession session;
    const Status opened = openFresh(session, backend);
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().description));
    for (const QString &sql : { insertCurrency({ u"DOL"_s, u"220"_s, u"USD"_s, u"V"_s }),
             insertCurrency({ u"EUR"_s, u"978"_s, u"EUR"_s, u"V"_s }),
             insertCurrency({ u"LIB"_s, u"540"_s, u"GBP"_s, u"V"_s }), insertRate(u"DOL"_s, u"20100714"_s, u"5.0000"_s),
             breakage }) {
        const QString why = execOrWhy(session, sql);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    PassRecorder window;
    RunContext ctx;
    ctx.config.settings.UrlCotacao = m_server.serviceUrl();
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    runRateUpdate(ctx);

    QVERIFY2(statusesMatch(window.statuses, statuses), qPrintable(window.statuses.join(u'|')));
    // The exact end of the error line is checked here, which covers the part that the * in the
    // expected line leaves open.
    if (!statuses.isEmpty())
        QVERIFY(window.statuses.last().endsWith(
            u" Erro verificando moedas a importar cotação, verifique os parâmetros."_s));
    QCOMPARE(askedRanges(m_server.requests()), asked);
    // Failures are reported only through status lines, never as messages.
    QVERIFY(window.messages.isEmpty());
}

void TestRatesUpdate::noDatabaseReturnsAtOnce()
{
    const QString notOpen
        = u"Erro: 3420- Banco de dados não aberto Erro verificando moedas a importar cotação, verifique os parâmetros."_s;
    DatabaseSession closed;
    closed.serverType = ServerType::Sqlite;
    // The cast gives the initializer list a DatabaseSession pointer type; both a null session and
    // a closed one must give the same 3420 status and no request.
    for (DatabaseSession *session : { static_cast<DatabaseSession *>(nullptr), &closed }) {
        PassRecorder window;
        RunContext ctx;
        ctx.config.settings.UrlCotacao = m_server.serviceUrl();
        ctx.session.lendDatabase(session);
        window.attach(ctx);
        runRateUpdate(ctx);
        QCOMPARE(window.statuses, QStringList { notOpen });
        QVERIFY(window.messages.isEmpty());
    }
    QVERIFY(m_server.requests().isEmpty());
}

void TestRatesUpdate::stopsBetweenCurrencies()
{
    auto recording = std::make_unique<RecordingEngine>();
    recording->answer(u"FROM CotarMoedaEM"_s,
        RecordingEngine::table({ u"MoedaTavl"_s, u"MoedaCodBC"_s, u"MoedaSimBC"_s, u"CompraVenda"_s },
            { { u"DOL"_s, u"220"_s, u"USD"_s, u"V"_s }, { u"EUR"_s, u"978"_s, u"EUR"_s, u"V"_s } }));
    DatabaseSession session;
    session.serverType = ServerType::Sqlite;
    session.setEngine(std::make_unique<SpyEngine>(std::move(recording), FixedNow));
    PassRecorder window;
    RunContext ctx;
    ctx.config.settings.UrlCotacao = m_server.serviceUrl();
    ctx.session.lendDatabase(&session);
    window.attach(ctx);
    // Stop is requested at the first status. DOL's request is still made, but EUR is never
    // started, so the stop is checked between currencies.
    window.onStatus = [&ctx](const QString &) { ctx.stop.request(); };

    runRateUpdate(ctx);

    QCOMPARE(window.statuses, QStringList { u"Atualizando cotação de DOL"_s });
    QCOMPARE(askedRanges(m_server.requests()), QStringList { u"USD 01-06-2010 07-14-2010"_s });
}

void TestRatesUpdate::refusedRateAskedAgain_data()
{
    passBringsRatesUpToYesterday_data();
}

// A day the service gave without a rate is not stored, and the next run asks for it again.
void TestRatesUpdate::refusedRateAskedAgain()
{
    QFETCH(QString, backend);
    DatabaseSession session;
    const Status opened = openFresh(session, backend);
    QVERIFY2(opened, qPrintable(opened ? QString() : opened.error().description));
    const QString why = execOrWhy(session, insertCurrency({ u"DOL"_s, u"220"_s, u"USD"_s, u"V"_s }));
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // The thirteenth's value is spliced in raw, so "null" gives a JSON null and "5.2" a number;
    // the reply carries only cotacaoVenda, the field a V currency reads.
    const auto reply = [](const char *thirteenth) {
        return QByteArray("{\"value\":[{\"cotacaoVenda\":5.1,\"dataHoraCotacao\":\"2010-07-12 13:00:00.0\"},"
                          "{\"cotacaoVenda\":")
            + thirteenth
            + ",\"dataHoraCotacao\":\"2010-07-13 13:00:00.0\"},"
              "{\"cotacaoVenda\":5.3,\"dataHoraCotacao\":\"2010-07-14 13:00:00.0\"}]}";
    };
    m_server.setCannedReply(u"rates"_s, reply("null"));
    PassRecorder window;
    RunContext ctx;
    // The canned reply ignores the asked range, so both runs get the same three days whatever the
    // step asks.
    ctx.config.settings.UrlCotacao = m_server.serviceUrl(u"canned/rates"_s);
    ctx.session.lendDatabase(&session);
    window.attach(ctx);

    StepReport report = runRateUpdate(ctx);
    // Nothing after the refused day is stored either, even though 14 July had a value.
    QCOMPARE(storedRates(session, u"DOL"_s), QStringList { u"20100712=5.1000"_s });
    QVERIFY2(statusesMatch(window.statuses,
                 { u"Atualizando cotação de DOL"_s, u"Cotação de DOL em 13/07/2010 recusada (valor null*"_s }),
        qPrintable(window.statuses.join(u'|')));
    QVERIFY(report.isFailed());
    QCOMPARE(report.failure->kind, StepFailureKind::RateService);

    m_server.clearRequests();
    window.statuses.clear();
    m_server.setCannedReply(u"rates"_s, reply("5.2"));
    report = runRateUpdate(ctx);
    // The second run starts from 12 July, the last stored day, and now stores the two missing
    // days.
    QCOMPARE(askedRanges(m_server.requests()), QStringList { u"USD 07-12-2010 07-14-2010"_s });
    QCOMPARE(storedRates(session, u"DOL"_s),
        (QStringList { u"20100712=5.1000"_s, u"20100713=5.2000"_s, u"20100714=5.3000"_s }));
    QCOMPARE(window.statuses, QStringList { u"Atualizando cotação de DOL"_s });
    QVERIFY(!report.isFailed());
}

QTEST_GUILESS_MAIN(TestRatesUpdate)
#include "tst_ratesupdate.moc"

/*
 * Sends rate-service requests through sendServiceRequest to local PtaxServer instances and checks
 * both what those servers record and what comes back. One server answers plain HTTP, one serves
 * TLS with a self-signed certificate made in a temporary directory, and a third receives redirects
 * aimed at another host. The send helper turns a failed Result into an entry in m_statuses plus an
 * empty reply, so each test checks either the reply text or the recorded failure lines. init
 * clears those lines and the requests recorded by the plain and other servers, so counts in one
 * row are not affected by earlier rows.
 */
#include "config/settings.h"
#include "ptaxserver.h"
#include "rates/ratequery.h"
#include "rates/servicerequest.h"
#include "ratesfixtures.h"

#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

using namespace std::chrono_literals;

class TestRatesRequest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void parseUrl_data();
    void parseUrl();
    void requestShape_data();
    void requestShape();
    void authorizationFromToken_data();
    void authorizationFromToken();
    void repliesOfAnyStatusAreReturned_data();
    void repliesOfAnyStatusAreReturned();
    void failures_data();
    void failures();
    void invalidAddressSendsNothing_data();
    void invalidAddressSendsNothing();
    void certificateIsVerified_data();
    void certificateIsVerified();
    void tokenStaysOnItsServer_data();
    void tokenStaysOnItsServer();
    void clearTextTokenOnlyToThisMachine_data();
    void clearTextTokenOnlyToThisMachine();

private:
    // Only the address is set; tests fill the token and body themselves, and send sets the update
    // flag.
    ServiceRequest context(const QString &url);
    // Sends and keeps a failure's text where a pass would show it.
    QString send(ServiceRequest service, const QString &queryText, const QString &updateFlag,
        const RateServiceLimits &limits = {});

    QTemporaryDir m_dir;
    PtaxServer m_server;
    PtaxServer m_tlsServer;
    PtaxServer m_otherServer; // another host, as far as the redirect's target names it
    QString m_certFile;
    // Failure descriptions gathered by send, in the order they occurred.
    QStringList m_statuses;
    // The CA list in effect at start. certificateIsVerified rebuilds the process-wide TLS default
    // from it on every row, so trust added in one row does not carry into the next.
    QList<QSslCertificate> m_systemCas;
};

void TestRatesRequest::initTestCase()
{
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    QVERIFY2(m_otherServer.start(&error), qPrintable(error));
    QString keyFile;
    // The certificate and key files must exist before the TLS server starts, since it is started
    // with the files just written.
    QVERIFY2(makeSelfSignedCertificate(m_dir.path(), &m_certFile, &keyFile, &error), qPrintable(error));
    QVERIFY2(m_tlsServer.start(&error, m_certFile, keyFile), qPrintable(error));
    m_systemCas = QSslConfiguration::defaultConfiguration().caCertificates();
}

void TestRatesRequest::init()
{
    // QTest calls init before each data row, so every row starts with no failures and no recorded
    // requests.
    m_statuses.clear();
    m_server.clearRequests();
    m_otherServer.clearRequests();
}

ServiceRequest TestRatesRequest::context(const QString &url)
{
    return ServiceRequest { url, {}, {}, {} };
}

QString TestRatesRequest::send(
    ServiceRequest service, const QString &queryText, const QString &updateFlag, const RateServiceLimits &limits)
{
    // The flag is set per call on the by-value parameter, so the caller's request is left
    // unchanged.
    service.updateFlag = updateFlag;
    const Result<ServiceReply> reply = sendServiceRequest(service, queryText, limits);
    // Any reply the service returns, whatever its HTTP status, comes back as its body; only a
    // failure to get a reply lands in m_statuses.
    if (!reply) {
        m_statuses.append(reply.error().description);
        return {};
    }
    return QString::fromUtf8(reply->body);
}

void TestRatesRequest::parseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("valid");

    // A port of 0 means no port was given, and a missing path reads as /.
    QTest::newRow("scheme, host, two-level path, query") << "https://host/a/b?x=1"
                                                         << "https"
                                                         << "host" << 0 << "/a/b"
                                                         << "x=1" << true;
    // Without a scheme the parts are still split out, but the address is not valid.
    QTest::newRow("port without scheme is not valid") << "host:8080/p"
                                                      << ""
                                                      << "host" << 8080 << "/p"
                                                      << "" << false;
    QTest::newRow("ends with its host") << "https://host"
                                        << "https"
                                        << "host" << 0 << "/"
                                        << "" << true;
    // A port that is not a number, or is above 65535, is read as 0 while the address stays valid.
    QTest::newRow("port not numeric") << "https://host:abc/p"
                                      << "https"
                                      << "host" << 0 << "/p"
                                      << "" << true;
    QTest::newRow("port beyond 16 bits") << "https://host:70000/p"
                                         << "https"
                                         << "host" << 0 << "/p"
                                         << "" << true;
    QTest::newRow("highest port") << "http://host:65535/p"
                                  << "http"
                                  << "host" << 65535 << "/p"
                                  << "" << true;
    QTest::newRow("port and no path") << "https://host:8443"
                                      << "https"
                                      << "host" << 8443 << "/"
                                      << "" << true;
    QTest::newRow("query and no path") << "https://host?x=1"
                                       << "https"
                                       << "host" << 0 << "/"
                                       << "x=1" << true;
    QTest::newRow("colon inside the path") << "https://host/a:b"
                                           << "https"
                                           << "host" << 0 << "/a:b"
                                           << "" << true;
    // The brackets of an IPv6 literal stay in the host.
    QTest::newRow("IPv6 literal with port") << "http://[::1]:8080/p"
                                            << "http"
                                            << "[::1]" << 8080 << "/p"
                                            << "" << true;
    // The configured default ends in ?, which leaves the query empty; the path keeps its
    // parentheses and @ names as they are.
    QTest::newRow("service address ending in ?")
        << Settings::defaultRateServiceUrl() << "https"
        << "olinda.bcb.gov.br" << 0
        << "/olinda/servico/PTAX/versao/v1/odata/CotacaoMoedaPeriodo(moeda=@moeda,dataInicial=@dataInicial,"
           "dataFinalCotacao=@dataFinalCotacao)"
        << "" << true;
}

void TestRatesRequest::parseUrl()
{
    QFETCH(QString, url);
    const UrlParts parts = ::parseUrl(url);
    QTEST(parts.scheme, "scheme");
    QTEST(parts.host, "host");
    QTEST(int(parts.port), "port");
    QTEST(parts.path, "path");
    QTEST(parts.query, "query");
    QTEST(parts.isValid, "valid");
}

void TestRatesRequest::requestShape_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("updateFlag");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("method");

    // The method comes from the two inputs: no body gives GET even with a flag, a body alone gives
    // POST, and a body with a flag gives PUT.
    QTest::newRow("no body: GET whatever the flag") << ""
                                                    << "X"
                                                    << ""
                                                    << "GET";
    QTest::newRow("body, no flag: POST") << "Text1"
                                         << ""
                                         << ""
                                         << "POST";
    QTest::newRow("body and flag: PUT") << "{\"a\":\"ç\"}"
                                        << "S"
                                        << ""
                                        << "PUT";
    // A token already in header form is sent unchanged rather than prefixed again.
    QTest::newRow("stored whole header value: sent unchanged") << ""
                                                               << ""
                                                               << "Token token=0f8fad5b-d9cb-469f-a165-70867728950e"
                                                               << "GET";
}

void TestRatesRequest::authorizationFromToken_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("sent");
    // A bare token is trimmed and sent as Token token= followed by it, while a blank one sends no
    // header at all.
    QTest::newRow("bare token: scheme, blank, token=") << "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
                                                       << "Token token=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    QTest::newRow("blanks around the token dropped") << "  0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 "
                                                     << "Token token=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    QTest::newRow("older file holding the header value") << "Token token=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
                                                         << "Token token=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    QTest::newRow("blank: no header") << "   "
                                      << "";
}

// The header the service receives, as built from the stored token.
void TestRatesRequest::authorizationFromToken()
{
    QFETCH(QString, stored);
    QFETCH(QString, sent);
    ServiceRequest ctx = context(m_server.serviceUrl());
    ctx.token = stored;
    const QString reply = send(ctx,
        currencyRatesQueryText(QStringLiteral("USD"), QStringLiteral("07-01-2010"), QStringLiteral("07-02-2010")),
        QString());
    QVERIFY2(reply.contains(QStringLiteral("dataHoraCotacao")), qPrintable(reply));
    const QList<QJsonObject> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject headers = requests.first()[QStringLiteral("headers")].toObject();
    // A missing header reads as an empty string, so the next comparison also holds for the blank
    // row.
    QCOMPARE(headers.contains(QStringLiteral("authorization")), !sent.isEmpty());
    QCOMPARE(headers[QStringLiteral("authorization")].toString(), sent);
}

void TestRatesRequest::requestShape()
{
    QFETCH(QString, body);
    QFETCH(QString, updateFlag);
    QFETCH(QString, token);
    QFETCH(QString, method);

    // Blanks around the address are not part of it.
    ServiceRequest ctx = context(QStringLiteral("  ") + m_server.serviceUrl() + QStringLiteral(" "));
    ctx.token = token;
    ctx.body = body;
    const QString queryText
        = currencyRatesQueryText(QStringLiteral("USD"), QStringLiteral("07-01-2010"), QStringLiteral("07-02-2010"));
    const QString reply = send(ctx, queryText, updateFlag);

    // The reply must hold the quote time for the requested range, down to milliseconds.
    QVERIFY2(reply.contains(QStringLiteral("\"dataHoraCotacao\":\"2010-07-02 13:03:29.417\"")), qPrintable(reply));
    QVERIFY(m_statuses.isEmpty());
    const QList<QJsonObject> requests = m_server.requests();
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.first();
    QCOMPARE(request[QStringLiteral("method")].toString(), method);
    // The server must see whatever follows the port in serviceUrl(), with the query text appended
    // directly after it.
    QCOMPARE(request[QStringLiteral("path")].toString(),
        m_server.serviceUrl().section(QString::number(m_server.port()), 1) + queryText);
    QCOMPARE(request[QStringLiteral("body")].toString(), body);
    const QJsonObject headers = request[QStringLiteral("headers")].toObject();
    // The JSON content type is sent with every method, GET included.
    QCOMPARE(headers[QStringLiteral("content-type")].toString(), QStringLiteral("application/json; charset=UTF-8"));
    QCOMPARE(headers.contains(QStringLiteral("authorization")), !token.isEmpty());
    if (!token.isEmpty())
        QCOMPARE(headers[QStringLiteral("authorization")].toString(), token);
}

void TestRatesRequest::repliesOfAnyStatusAreReturned_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // Error statuses are not failures: their bodies come back as they are and m_statuses stays
    // empty.
    QTest::newRow("404 with an error object")
        << 404 << QByteArray("{\"status\":404,\"message\":\"Moeda não encontrada\"}");
    QTest::newRow("500 with an HTML page") << 500 << QByteArray("<html><body><h1>Erro interno</h1></body></html>");
    QTest::newRow("200 with an empty body") << 200 << QByteArray();
}

void TestRatesRequest::repliesOfAnyStatusAreReturned()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    m_server.setCannedReply(QStringLiteral("reply"), body, status);
    ServiceRequest ctx = context(m_server.serviceUrl(QStringLiteral("canned/reply")));

    // The canned body comes back as text, whatever status was set on the server.
    QCOMPARE(send(ctx, QStringLiteral("x=1"), QString()), QString::fromUtf8(body));
    QVERIFY(m_statuses.isEmpty());
}

void TestRatesRequest::failures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<int>("maxReplyBytes");
    QTest::addColumn<QString>("expectedStatus");

    // Every failure line begins with this prefix, followed by the HTTP status: 0 where no reply
    // headers arrived, and 200: OK where they did.
    const QString prefix = QStringLiteral("Falha na conexão com BC:  - HTTP ERROR: ");
    // Cap is 16 × 1024 × 1024 = 16777216 bytes, used by the rows that are not testing the size
    // limit.
    const int Cap = 16 * 1024 * 1024;
    // Listening and then closing yields a local port with nothing behind it, so connecting there
    // is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1/olinda?").arg(closedPort) << 30000 << Cap
                                        << prefix + QStringLiteral("0: Connection refused*");
    QTest::newRow("unknown host") << QStringLiteral("http://tavelmor-rates.invalid/olinda?") << 5000 << Cap
                                  << prefix + QStringLiteral("0: *");
    // The limit is shown in seconds: 500 ms is written as 0.5 s and, in a later row, 1000 ms as 1
    // s.
    QTest::newRow("no answer within the limit") << m_server.serviceUrl(QStringLiteral("slow")) << 500 << Cap
                                                << prefix + QStringLiteral("0: tempo limite de 0.5 s esgotado");
    // Headers arrive in time but the body does not, so the status 200 is already known when the
    // limit runs out.
    QTest::newRow("body not complete within the limit")
        << m_server.serviceUrl(QStringLiteral("slowbody")) << 500 << Cap
        << prefix + QStringLiteral("200: OK - tempo limite de 0.5 s esgotado");
    // Headers and body each come within the limit, but not both: the limit is the request's.
    QTest::newRow("headers and body together past the limit") << m_server.serviceUrl(
        QStringLiteral("trickle")) << 1000 << Cap << prefix + QStringLiteral("200: OK - tempo limite de 1 s esgotado");
    QTest::newRow("reply cut before its announced length")
        << m_server.serviceUrl(QStringLiteral("cut")) << 30000 << Cap << prefix + QStringLiteral("200: OK - *");
    // The cap is 1024 × 1024 = 1048576 bytes, the number the refusal quotes.
    QTest::newRow("reply over the size cap")
        << m_server.serviceUrl(QStringLiteral("garbage")) << 30000 << 1024 * 1024
        << prefix + QStringLiteral("200: OK - resposta maior que 1048576 bytes recusada");
}

void TestRatesRequest::failures()
{
    QFETCH(QString, url);
    QFETCH(int, waitMs);
    QFETCH(int, maxReplyBytes);
    QFETCH(QString, expectedStatus);

    ServiceRequest ctx = context(url);
    // With a body and no flag, these requests go out as POST.
    ctx.body = QStringLiteral("Text1");
    const RateServiceLimits limits { std::chrono::milliseconds(waitMs), qint64(maxReplyBytes) };
    QVERIFY(send(ctx, QStringLiteral("x=1"), QString(), limits).isEmpty());
    QVERIFY2(statusesMatch(m_statuses, { expectedStatus }), qPrintable(m_statuses.join(u'|')));
}

void TestRatesRequest::invalidAddressSendsNothing_data()
{
    QTest::addColumn<QString>("url");
    // This row points at the live test server, so any request sent would show up in its recorded
    // list.
    QTest::newRow("no scheme separator") << QStringLiteral("127.0.0.1:%1/olinda?").arg(m_server.port());
    QTest::newRow("not a web address") << QStringLiteral("file:///etc/passwd?");
    QTest::newRow("no host") << QStringLiteral("http:///olinda?");
    // An empty address gets the same refusal as a malformed one.
    QTest::newRow("empty") << QString();
}

void TestRatesRequest::invalidAddressSendsNothing()
{
    QFETCH(QString, url);
    ServiceRequest ctx = context(url);
    QVERIFY(send(ctx, QStringLiteral("x=1"), QString()).isEmpty());
    QCOMPARE(m_statuses,
        QStringList { QStringLiteral("A URL para consulta de cotação se encontra indisponível ou não é mais valida") });
    // Nothing may reach the server for any of these addresses.
    QVERIFY(m_server.requests().isEmpty());
}

void TestRatesRequest::certificateIsVerified_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::newRow("self-signed certificate refused") << false;
    QTest::newRow("same certificate once trusted") << true;
}

void TestRatesRequest::certificateIsVerified()
{
    QFETCH(bool, trusted);
    // The default TLS configuration is process-wide, so it is rebuilt from the CAs saved at start,
    // with the test certificate added only for the trusted row.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = m_systemCas;
    if (trusted)
        cas += QSslCertificate::fromPath(m_certFile);
    tls.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(tls);

    ServiceRequest ctx = context(m_tlsServer.serviceUrl());
    const QString reply = send(ctx,
        currencyRatesQueryText(QStringLiteral("USD"), QStringLiteral("07-01-2010"), QStringLiteral("07-01-2010")),
        QString());
    // When trusted, the reply carries the requested date; when untrusted, the connection fails
    // with status 0 and no reply.
    if (trusted) {
        QVERIFY(reply.contains(QStringLiteral("2010-07-01")));
        QVERIFY(m_statuses.isEmpty());
    } else {
        QVERIFY(reply.isEmpty());
        QVERIFY2(statusesMatch(m_statuses, { QStringLiteral("Falha na conexão com BC:  - HTTP ERROR: 0: *") }),
            qPrintable(m_statuses.join(u'|')));
    }
}

QTEST_GUILESS_MAIN(TestRatesRequest)
#include "tst_ratesrequest.moc"

void TestRatesRequest::tokenStaysOnItsServer_data()
{
    QTest::addColumn<bool>("otherHost"); // the redirect names another host, or the same one
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("refusal"); // how the failure line ends; empty: followed, the rates came back
    const QString token = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    QTest::newRow("token, another host: refused")
        << true << token
        << QStringLiteral(
               "redirecionamento para localhost recusado: o token de cotação só vai ao servidor de UrlCotacao");
    // For the same host by name, the redirect is followed and the token goes with it.
    QTest::newRow("token, same host: followed with it") << false << token << QString();
    QTest::newRow("no token, another host: followed") << true << QString() << QString();
}

// A redirect never carries the token to a host other than the configured one.
void TestRatesRequest::tokenStaysOnItsServer()
{
    QFETCH(bool, otherHost);
    QFETCH(QString, token);
    QFETCH(QString, refusal);
    const PtaxServer &target = otherHost ? m_otherServer : m_server;
    // The redirect path on m_server names the target host and the port of the chosen server.
    ServiceRequest ctx
        = context(m_server.serviceUrl(QStringLiteral("redirect/%1/%2")
                                          .arg(otherHost ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1"))
                                          .arg(target.port())));
    ctx.token = token;
    const QString reply = send(ctx,
        currencyRatesQueryText(QStringLiteral("USD"), QStringLiteral("07-01-2010"), QStringLiteral("07-02-2010")),
        QString());

    const QList<QJsonObject> reached = target.requests();
    if (!refusal.isEmpty()) {
        // The refusal is the only failure line, and it ends with the row's text after the usual
        // prefix.
        QVERIFY2(m_statuses.size() == 1 && m_statuses.first().startsWith(QStringLiteral("Falha na conexão com BC: "))
                && m_statuses.first().endsWith(refusal),
            qPrintable(m_statuses.join(u'|')));
        // A refused redirect leaves the target server with no request recorded.
        QVERIFY(reached.isEmpty());
        return;
    }
    QVERIFY2(reply.contains(QStringLiteral("dataHoraCotacao")), qPrintable(m_statuses.join(u'|') + reply));
    // When otherHost is false the target is m_server itself, which also recorded the redirecting
    // request; this is why the header is read from the last request.
    const QJsonObject last = reached.last()[QStringLiteral("headers")].toObject();
    // When followed without a token, the request reaching the other host carries no authorization
    // header.
    QCOMPARE(last[QStringLiteral("authorization")].toString(),
        token.isEmpty() ? QString() : QStringLiteral("Token token=") + token);
}

void TestRatesRequest::clearTextTokenOnlyToThisMachine_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("refused");
    // 192.0.2.1 is a documentation address: the refusal comes before any connection.
    QTest::newRow("http to another machine") << QStringLiteral("http://192.0.2.1/olinda?") << true;
    // A plain-HTTP address on this machine still gets the token.
    QTest::newRow("http to this machine") << m_server.serviceUrl() << false;
}

void TestRatesRequest::clearTextTokenOnlyToThisMachine()
{
    QFETCH(QString, url);
    QFETCH(bool, refused);
    ServiceRequest ctx = context(url);
    ctx.token = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const QString reply = send(ctx,
        currencyRatesQueryText(QStringLiteral("USD"), QStringLiteral("07-01-2010"), QStringLiteral("07-02-2010")),
        QString());
    if (refused) {
        QCOMPARE(m_statuses,
            QStringList { QStringLiteral(
                "UrlCotacao com http:// para outro computador: o token de cotação só é enviado por https://") });
        return;
    }
    QVERIFY2(reply.contains(QStringLiteral("dataHoraCotacao")), qPrintable(m_statuses.join(u'|') + reply));
    // Exactly one request reaches the server: the token is sent once, in clear text, to the local
    // address.
    QCOMPARE(m_server.requests().size(), 1);
}

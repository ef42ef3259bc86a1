/*
 * Tests requestAccessToken and AccessTokenCache against a local TokenServer, which records each
 * request it receives as a JSON object. Each slot starts its own server and builds an OAuthClient
 * aimed at it with clientOf. It then checks two things: the token or error that came back, and the
 * requests the server logged. The cache tests pass explicit times derived from fixedNow, so expiry
 * is checked without waiting. Settings files written by the rotation test go into m_dir, which
 * lives as long as the test object.
 */
#include "config/settings.h"
#include "mailer/accesstokencache.h"
#include "mailer/oauthtoken.h"
#include "ptaxserver.h"
#include "tokenserver.h"

#include "common/ansi.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The client secret that clientOf sends; failures checks that no error text repeats it.
const QString kSecret = QStringLiteral("app-secret");
// Every error description in these tests starts with this text; failures compares only what
// follows it.
const QString kFailurePrefix = QStringLiteral("Falha ao obter o token OAuth: ");

// As the grants rows show, an empty refreshToken yields a client-credentials grant and an empty
// scope sends no scope field.
OAuthClient clientOf(const TokenServer &server, const QString &refreshToken = {}, const QString &scope = {})
{
    // Aggregate order: token URL, client id, secret, scope, refresh token.
    return { server.url(), QStringLiteral("app-id"), kSecret, scope, refreshToken };
}

QDateTime fixedNow()
{
    // A fixed UTC instant keeps the cache's expiry arithmetic independent of the machine's clock
    // and zone.
    return QDateTime(QDate(2026, 12, 31), QTime(23, 0), QTimeZone::utc());
}

} // namespace

class TestOAuthToken final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void grants_data()
    {
        QTest::addColumn<QString>("refreshToken");
        QTest::addColumn<QString>("scope");
        // Both lists are sorted before comparing, so the order in which the form arrives does not
        // matter.
        QTest::addColumn<QStringList>("fields"); // name=value as the endpoint received them
        QTest::newRow("client credentials with a scope")
            << QString() << QStringLiteral("https://outlook.office365.com/.default")
            << QStringList { u"grant_type=client_credentials"_s, u"client_id=app-id"_s, u"client_secret=app-secret"_s,
                   u"scope=https://outlook.office365.com/.default"_s };
        QTest::newRow("client credentials without a scope")
            << QString() << QString()
            << QStringList { u"grant_type=client_credentials"_s, u"client_id=app-id"_s, u"client_secret=app-secret"_s };
        // The value holds '+', '&' and '=', which would split or change a form field unless
        // encoded; the row checks that it arrives whole.
        QTest::newRow("refresh token, value with form characters")
            << QStringLiteral("1//rt+a&b=c") << QStringLiteral("https://mail.google.com/")
            << QStringList { u"grant_type=refresh_token"_s, u"refresh_token=1//rt+a&b=c"_s, u"client_id=app-id"_s,
                   u"client_secret=app-secret"_s, u"scope=https://mail.google.com/"_s };
    }

    // Each grant is one form POST with exactly its fields; the reply's token comes back.
    void grants()
    {
        QFETCH(QString, refreshToken);
        QFETCH(QString, scope);
        QFETCH(QStringList, fields);
        TokenServer server;
        QString why;
        // The row's refresh token is registered with the server so that the refresh grant is
        // accepted.
        QVERIFY2(server.start({ .refreshTokens = { QStringLiteral("1//rt+a&b=c") } }, &why), qPrintable(why));

        const Result<AccessToken> token = requestAccessToken(clientOf(server, refreshToken, scope));
        QVERIFY2(token, token ? "" : qPrintable(token.error().description));
        // The server's first token in each test is "at-1", with a default lifetime of 3600 s.
        QCOMPARE(token->value, QStringLiteral("at-1"));
        QCOMPARE(token->expiresInSeconds, 3600);
        // This server does not rotate, so no new refresh token is handed back.
        QVERIFY(token->rotatedRefreshToken.isEmpty());

        const QList<QJsonObject> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].value(u"method"_s).toString(), QStringLiteral("POST"));
        QCOMPARE(requests[0].value(u"contentType"_s).toString(), QStringLiteral("application/x-www-form-urlencoded"));
        const QJsonObject form = requests[0].value(u"form"_s).toObject();
        // Rebuilds "name=value" pairs from the form as the server decoded it.
        QStringList received;
        for (auto it = form.begin(); it != form.end(); ++it)
            received << it.key() + QLatin1Char('=') + it.value().toString();
        received.sort();
        fields.sort();
        QCOMPARE(received, fields);
    }

    // One request per token lifetime: reused until a minute before it expires, then fetched
    // again; a forced fetch (a refused login) and another client get a new one at once.
    void tokenIsReusedUntilShortlyBeforeExpiry()
    {
        TokenServer server;
        QString why;
        QVERIFY2(server.start({}, &why), qPrintable(why));
        AccessTokenCache cache;
        const OAuthClient client = clientOf(server);
        const QDateTime t0 = fixedNow();

        // Worked example with a 3600 s lifetime: at t0+3539 s "at-1" is reused, and at t0+3540 s,
        // 60 s before expiry, "at-2" is fetched. At t0+3600 s "at-2" still has 3540 s left, so it
        // is reused. The forced call then fetches "at-3", and a different scope fetches "at-4": 4
        // requests in all.
        QCOMPARE(*cache.token(client, t0), QStringLiteral("at-1"));
        QCOMPARE(*cache.token(client, t0.addSecs(3600 - 61)), QStringLiteral("at-1"));
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(*cache.token(client, t0.addSecs(3600 - 60)), QStringLiteral("at-2"));
        QCOMPARE(*cache.token(client, t0.addSecs(3600)), QStringLiteral("at-2"));
        QCOMPARE(*cache.token(client, t0.addSecs(3600), true), QStringLiteral("at-3"));
        OAuthClient other = client;
        other.scope = QStringLiteral("https://outlook.office365.com/.default");
        // A client that differs only in scope is a separate cache entry, so it does not get
        // "at-3".
        QCOMPARE(*cache.token(other, t0.addSecs(3600)), QStringLiteral("at-4"));
        QCOMPARE(server.requests().size(), 4);
    }

    // A token whose lifetime the endpoint does not tell serves one request only.
    void tokenOfUnknownLifetimeIsNotKept()
    {
        TokenServer server;
        QString why;
        // With expiresIn 0, two calls from the same client at the same instant each fetch a new
        // token.
        QVERIFY2(server.start({ .expiresIn = 0 }, &why), qPrintable(why));
        AccessTokenCache cache;
        QCOMPARE(*cache.token(clientOf(server), fixedNow()), QStringLiteral("at-1"));
        QCOMPARE(*cache.token(clientOf(server), fixedNow()), QStringLiteral("at-2"));
    }

    // An issuer that rotates refresh tokens: the new one is written to the settings file at
    // once (scrambled, the other keys kept) and sent from then on; the used one is refused.
    void rotatedRefreshTokenReplacesTheStoredOne()
    {
        TokenServer server;
        QString why;
        // The server accepts "rt-first" and issues a new refresh token with each grant.
        QVERIFY2(
            server.start({ .refreshTokens = { QStringLiteral("rt-first") }, .rotate = true }, &why), qPrintable(why));
        const QString ini = m_dir.filePath(QStringLiteral("rotation.ini"));
        Settings stored;
        stored.Smtp = QStringLiteral("smtp.gmail.com:587");
        stored.UserID = QStringLiteral("caixa@example.com");
        stored.OAuthSegredo = kSecret;
        stored.OAuthRenovacao = QStringLiteral("rt-first");
        // The settings file holds other keys besides the refresh token, so the later comparison
        // can show they survive the store.
        QVERIFY(writeSettingsFile(ini, stored));

        AccessTokenCache cache;
        const OAuthClient asStored = clientOf(server, stored.OAuthRenovacao);
        QCOMPARE(*cache.token(asStored, fixedNow()), QStringLiteral("at-2"));
        // The rotated token is handed out once: a second take returns nullopt.
        const std::optional<QString> rotated = cache.takeRotatedRefreshToken();
        QCOMPARE(rotated, std::optional<QString>(QStringLiteral("rt-1")));
        QCOMPARE(cache.takeRotatedRefreshToken(), std::nullopt);
        // Writes the new refresh token into the existing file.
        QVERIFY(storeRefreshToken(ini, *rotated));

        Settings back;
        QVERIFY(readSettingsFile(ini, back, SettingsProfile::MainWindow));
        stored.OAuthRenovacao = QStringLiteral("rt-1");
        // Every key, not just OAuthRenovacao, must read back equal, so the store touched only that
        // key.
        for (const QString &key : Settings::keys())
            QCOMPARE(back.value(key), stored.value(key));
        // The raw bytes never show the token in plain text.
        QVERIFY(!Ansi::readBytes(ini)->contains("rt-1"));

        // A direct request with the old "rt-first" is refused now that it has been rotated.
        const Result<AccessToken> withUsedToken = requestAccessToken(asStored);
        QVERIFY(!withUsedToken);
        QCOMPARE(withUsedToken.error().description,
            kFailurePrefix + QStringLiteral("invalid_grant: Token has been expired or revoked."));
        // Settings not yet read again still hold the used token: the cache sends its successor.
        QCOMPARE(*cache.token(asStored, fixedNow(), true), QStringLiteral("at-4"));
        // The last request carried "rt-1", although the client passed to the cache still held
        // "rt-first".
        QCOMPARE(server.requests().last().value(u"form"_s).toObject().value(u"refresh_token"_s).toString(),
            QStringLiteral("rt-1"));
        // The forced grant rotated again, so the next successor waits to be stored.
        QCOMPARE(cache.takeRotatedRefreshToken(), std::optional<QString>(QStringLiteral("rt-3")));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("secret"); // the client secret sent
        // Rows whose expected text starts with '~' are checked with contains() on the rest; all
        // other rows must match exactly.
        QTest::addColumn<QString>("expected"); // the text after the prefix; "~x": contains x
        // 0 means the failure is detected before any HTTP request reaches the server.
        QTest::addColumn<int>("requests"); // how many reached the endpoint
        QTest::newRow("client refused") << "token"
                                        << "wrong-secret"
                                        << "invalid_client: AADSTS7000215: Invalid client secret provided." << 1;
        // The reply's description contains "\r\n"; the expected text has a single space in its
        // place.
        QTest::newRow("error reply shown as it came, on one line")
            << "error" << kSecret
            << "invalid_grant: AADSTS70000: The provided value for the 'code' parameter is not valid. "
               "Trace ID: 0c1d"
            << 1;
        QTest::newRow("reply without an error object")
            << "error-html" << kSecret << "HTTP 503 Service Unavailable" << 1;
        QTest::newRow("secrets repeated by the endpoint are masked")
            << "echo" << kSecret << "invalid_request: got ******** and ********" << 1;
        QTest::newRow("redirect not followed") << "redirect" << kSecret << "~redirecionamento não seguido" << 1;
        // The test waits 500 ms, which is the 0.5 s named in the message.
        QTest::newRow("no reply in time") << "slow" << kSecret << "tempo limite de 0.5 s esgotado" << 1;
        // The URL is used exactly as given, so nothing reaches the local server.
        QTest::newRow("http to another machine refused")
            << "http://login.example.com/token" << kSecret << "~OAuthUrl deve ser um endereço https://" << 0;
        // The port comes from unusedPort, so the connection is refused and no request is logged.
        QTest::newRow("nothing listening") << "closed" << kSecret << "~Connection refused" << 0;
        // A token that could end the mailer's input line and start a job of the endpoint's own.
        const QString notAToken = QStringLiteral("~o access_token recebido não tem a forma de um token");
        // In the C++ source "\\n" and "\\\"" become JSON escapes in the reply, so the decoded
        // token holds a real line break followed by a JSON object.
        QTest::newRow("access token with a line break and a job")
            << "token:tok\\n{\\\"id\\\":\\\"x\\\",\\\"args\\\":[\\\"/etc/passwd\\\"]}" << kSecret << notAToken << 1;
        // The JSON escape decodes to the control character U+0001 inside the token.
        QTest::newRow("access token with a control character") << "token:tok\\u0001x" << kSecret << notAToken << 1;
        QTest::newRow("access token of blanks") << "token:a b" << kSecret << notAToken << 1;
    }

    // Every failure is a relay-level one in Portuguese words around the endpoint's own, and
    // none shows the secret or the refresh token.
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QString, secret);
        QFETCH(QString, expected);
        QFETCH(int, requests);
        TokenServer server;
        QString why;
        QVERIFY2(server.start({ .refreshTokens = { QStringLiteral("rt-private") } }, &why), qPrintable(why));
        // The "error-html" and "token:" rows reuse the server's "error" path; setErrorReply sets
        // that path's body and status.
        if (path == QStringLiteral("error")) {
            server.setErrorReply(R"({"error":"invalid_grant","error_description":"AADSTS70000: The provided value )"
                                 R"(for the 'code' parameter is not valid.\r\nTrace ID: 0c1d"})");
        } else if (path == QStringLiteral("error-html")) {
            server.setErrorReply("<html>busy</html>", 503);
            path = QStringLiteral("error");
        } else if (path.startsWith(QStringLiteral("token:"))) {
            // A 200 reply whose access token is the rest of the row's text, JSON-escaped as given.
            server.setErrorReply(
                R"({"access_token":")" + path.mid(6).toUtf8() + R"(","token_type":"Bearer","expires_in":3600})", 200);
            path = QStringLiteral("error");
        }
        // Only the echo row sends a refresh token, so the echoed reply has both secrets to repeat.
        OAuthClient client
            = clientOf(server, path == QStringLiteral("echo") ? QStringLiteral("rt-private") : QString());
        // Replaces the default secret, so the "client refused" row sends the wrong one.
        client.clientSecret = secret;
        if (path.startsWith(QStringLiteral("http")))
            client.tokenUrl = path;
        else if (path == QStringLiteral("closed"))
            client.tokenUrl = QStringLiteral("http://127.0.0.1:%1/token").arg(unusedPort());
        else
            client.tokenUrl = server.url(path);

        // The short wait makes the "slow" row time out quickly.
        const Result<AccessToken> token = requestAccessToken(client, { .wait = 500ms });
        QVERIFY(!token);
        // Every failure, wherever it arises, carries kRelayFailureNumber.
        QCOMPARE(token.error().number, kRelayFailureNumber);
        const QString text = token.error().description;
        QVERIFY2(text.startsWith(kFailurePrefix), qPrintable(text));
        if (expected.startsWith(QLatin1Char('~')))
            QVERIFY2(text.contains(expected.mid(1)), qPrintable(text));
        else
            QCOMPARE(text.mid(kFailurePrefix.size()), expected);
        // Neither the secret sent nor the refresh token may appear, even when the endpoint echoed
        // them.
        for (const QString &hidden : { secret, QStringLiteral("rt-private") })
            QVERIFY2(!text.contains(hidden), qPrintable(text));
        // The request count separates failures found before sending from those the endpoint
        // caused.
        QCOMPARE(server.requests().size(), requests);
    }

    // An https endpoint's certificate is verified: one the system does not trust is refused.
    void certificateIsVerified()
    {
        QString cert;
        QString key;
        QString why;
        // The certificate is signed by nobody the system trusts.
        QVERIFY2(makeSelfSignedCertificate(m_dir.path(), &cert, &key, &why), qPrintable(why));
        TokenServer server;
        QVERIFY2(server.start({ .certFile = cert, .keyFile = key }, &why), qPrintable(why));
        QVERIFY(server.url().startsWith(QStringLiteral("https://")));
        const Result<AccessToken> token = requestAccessToken(clientOf(server));
        QVERIFY(!token);
        QCOMPARE(token.error().number, kRelayFailureNumber);
        QVERIFY2(token.error().description.startsWith(kFailurePrefix + QStringLiteral("SSL")),
            qPrintable(token.error().description));
        // No request is logged, because the TLS handshake fails before any HTTP is sent.
        QVERIFY(server.requests().isEmpty());
    }

private:
    static quint16 unusedPort();
};

#include <QTcpServer>

// Listening with QTcpServer's default port of 0 makes the system pick a free local port, which is
// read back.
quint16 TestOAuthToken::unusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // closed when the probe goes
}

// Runs the test with a non-GUI application object.
QTEST_GUILESS_MAIN(TestOAuthToken)
#include "tst_oauthtoken.moc"

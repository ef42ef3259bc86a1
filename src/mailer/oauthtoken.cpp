/*
 * Obtains an OAuth 2.0 access token for the mailer's XOAUTH2 login. requestAccessToken checks the
 * configured endpoint and client, posts a form built from them, and turns the reply into an
 * AccessToken or a Failure. The post runs a local event loop, so the call blocks until a reply,
 * the time limit or the size limit ends it. Every failure goes through tokenFailure, which
 * flattens the endpoint's text to one line and masks the client's secrets in it.
 */
#include "mailer/oauthtoken.h"

#include "common/loopbackurl.h"
#include "common/texthelpers.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// Longer than any issuer's tokens (Microsoft's run to a few thousand characters).
constexpr qsizetype kLongestAccessToken = 16384;

// RFC 6750's b64token: 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
bool isBearerToken(const QString &token)
{
    // Padding is removed from the end first: "ab==" passes, "=" alone fails, and an "=" before the
    // trailing run is rejected by the loop.
    if (token.isEmpty() || token.size() > kLongestAccessToken)
        return false;
    qsizetype end = token.size();
    while (end > 0 && token[end - 1] == u'=')
        --end;
    if (end == 0)
        return false;
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = token[i].unicode();
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
            || c == u'-' || c == u'.' || c == u'_' || c == u'~' || c == u'+' || c == u'/';
        if (!allowed)
            return false;
    }
    return true;
}

QByteArray formBody(const OAuthClient &client)
{
    QList<std::pair<QByteArray, QString>> fields;
    // A refresh token that is blank after trimming selects the client-credentials grant.
    if (client.refreshToken.trimmed().isEmpty()) {
        fields.append({ "grant_type", QStringLiteral("client_credentials") });
    } else {
        fields.append({ "grant_type", QStringLiteral("refresh_token") });
        fields.append({ "refresh_token", client.refreshToken.trimmed() });
    }
    fields.append({ "client_id", client.clientId.trimmed() });
    // The secret is sent untrimmed and only when not empty; the other values are trimmed.
    if (!client.clientSecret.isEmpty())
        fields.append({ "client_secret", client.clientSecret });
    if (!client.scope.trimmed().isEmpty())
        fields.append({ "scope", client.scope.trimmed() });
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        // Names are fixed ASCII and go in raw; only values are percent-encoded, so scope "a b"
        // becomes "scope=a%20b".
        body += name + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// "invalid_client: AADSTS7000215 ...": the endpoint's own words, as it sent them.
QString endpointError(const QJsonObject &reply)
{
    const QString error = reply.value(QStringLiteral("error")).toString();
    const QString description = reply.value(QStringLiteral("error_description")).toString();
    // Gives "error: description", or either one alone when the other is missing, or empty when
    // both are, which callers replace with their own text.
    if (error.isEmpty())
        return description;
    return description.isEmpty() ? error : error + QStringLiteral(": ") + description;
}

// A number or, from some issuers, a number in a string.
qint64 expiresIn(const QJsonValue &value)
{
    // A fractional number is truncated; a missing field or unparsable text gives -1.
    if (value.isDouble())
        return static_cast<qint64>(value.toDouble());
    bool ok = false;
    const qint64 seconds = value.toString().toLongLong(&ok);
    return ok ? seconds : -1;
}

struct RawReply {
    int status = 0;
    QString reason;
    QByteArray body;
    QString transferError; // empty when a reply came
};

RawReply post(const QUrl &url, const QByteArray &body, const TokenRequestLimits &limits)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("Accept", "application/json");
    // Redirects are not followed, so a 3xx comes back as a status that requestAccessToken can
    // report, and the form is not posted to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(limits.wait.count()));

    QNetworkAccessManager manager;
    // Declared after the manager, so the reply is deleted before the manager that made it.
    const std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    QEventLoop loop;
    bool tooLarge = false;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        // total is -1 when the size is unknown, so qMax lets the received count decide; an
        // announced size over the limit aborts at once.
        if (!tooLarge && qMax(received, total) > limits.maxReplyBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A guard beside the transfer time-out, which only counts time without traffic; the loop ends
    // on whichever comes first.
    QTimer::singleShot(limits.wait, &loop, &QEventLoop::quit);
    // A reply that has already finished will not emit finished into this loop, so exec is skipped.
    if (!reply->isFinished())
        loop.exec();

    RawReply raw;
    if (!reply->isFinished()) {
        reply->abort();
        raw.transferError = QStringLiteral("tempo limite de %1 s esgotado").arg(limits.wait.count() / 1000.0);
        return raw;
    }
    // Tested before the status, so an aborted oversized reply is reported as such and not as a
    // cancelled transfer.
    if (tooLarge) {
        raw.transferError = QStringLiteral("resposta maior que %1 bytes recusada").arg(limits.maxReplyBytes);
        return raw;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // No status means no HTTP reply came; an abort by the transfer time-out surfaces as
        // OperationCanceledError and gets the same message as the timer.
        raw.transferError = reply->error() == QNetworkReply::OperationCanceledError
            ? QStringLiteral("tempo limite de %1 s esgotado").arg(limits.wait.count() / 1000.0)
            : reply->errorString();
        return raw;
    }
    raw.status = status.toInt();
    raw.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    raw.body = reply->readAll();
    return raw;
}

} // namespace

Failure tokenFailure(const OAuthClient &client, const QString &detail)
{
    // Microsoft's descriptions carry their trace lines after CR LF; one line keeps the
    // operations log readable.
    QString shown = detail.simplified();
    // An endpoint (or a proxy) that repeats what it was sent must not put a secret on screen.
    for (const QString &secret : { client.clientSecret, client.refreshToken.trimmed() }) {
        // Secrets shorter than four characters are left alone, since replacing them could alter
        // ordinary words in the text.
        if (secret.size() >= 4)
            shown.replace(secret, maskedSecret(secret));
    }
    return makeFailure(
        kRelayFailureNumber, QStringLiteral("Falha ao obter o token OAuth: ") + shown, QStringLiteral("OAuth"));
}

Result<AccessToken> requestAccessToken(const OAuthClient &client, const TokenRequestLimits &limits)
{
    const QString address = client.tokenUrl.trimmed();
    if (address.isEmpty())
        return std::unexpected(tokenFailure(client, QStringLiteral("OAuthUrl em branco")));
    if (!isSecretSafeUrl(address))
        return std::unexpected(tokenFailure(client,
            QStringLiteral("OAuthUrl deve ser um endereço https:// (http:// só para este computador): %1")
                .arg(address)));
    if (client.clientId.trimmed().isEmpty())
        return std::unexpected(tokenFailure(client, QStringLiteral("OAuthCliente em branco")));

    const RawReply raw = post(QUrl(address), formBody(client), limits);
    if (!raw.transferError.isEmpty())
        return std::unexpected(tokenFailure(client, raw.transferError));

    // A body that is not a JSON object gives an empty object, so the lookups below find nothing
    // instead of failing.
    const QJsonObject json = QJsonDocument::fromJson(raw.body).object();
    if (raw.status < 200 || raw.status > 299) {
        QString detail = endpointError(json);
        if (detail.isEmpty())
            detail = QStringLiteral("HTTP %1 %2").arg(raw.status).arg(raw.reason).trimmed();
        if (raw.status >= 300 && raw.status <= 399)
            detail += QStringLiteral(" (redirecionamento não seguido: informe em OAuthUrl o endereço final)");
        return std::unexpected(tokenFailure(client, detail));
    }
    AccessToken token;
    token.value = json.value(QStringLiteral("access_token")).toString();
    if (token.value.isEmpty()) {
        const QString error = endpointError(json);
        return std::unexpected(
            tokenFailure(client, error.isEmpty() ? QStringLiteral("a resposta não trouxe o access_token") : error));
    }
    // The token goes into the XOAUTH2 string and, through the mailer's input, into a line of
    // its own: only the characters a bearer token may have (b64token), and a sane length.
    if (!isBearerToken(token.value))
        return std::unexpected(tokenFailure(client,
            QStringLiteral("o access_token recebido não tem a forma de um token (letras, dígitos, -._~+/ e = no fim; "
                           "até %1 caracteres): nada foi enviado")
                .arg(kLongestAccessToken)));
    token.expiresInSeconds = expiresIn(json.value(QStringLiteral("expires_in")));
    token.rotatedRefreshToken = json.value(QStringLiteral("refresh_token")).toString();
    // A missing field reads as empty, and the same token sent back is not a rotation, so a value
    // remains only when the endpoint issued a new one.
    if (token.rotatedRefreshToken == client.refreshToken.trimmed())
        token.rotatedRefreshToken.clear();
    return token;
}

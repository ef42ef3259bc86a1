/*
 * Sends one request to the rate service and waits for its reply. sendServiceRequest checks the
 * address with serviceUrl and sends with sendRequest. When a token is set, keepTokenOnServer
 * guards redirects. ReplyWatch collects the body, running a local event loop under one time limit
 * and one size limit. Every failure becomes the "Falha na conexão com BC" text; when a status came
 * back, the HTTP reason phrase goes before the reason.
 */
#include "rates/servicerequest.h"

#include "common/loopbackurl.h"
#include "common/texthelpers.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {

// Accepts only one to five ASCII digits up to 65535. "8080" gives 8080, while "", "80a" and
// "70000" all give 0, the same as no port.
quint16 portNumber(const QString &text)
{
    if (text.isEmpty() || text.size() > 5)
        return 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return 0;
    }
    const int value = text.toInt();
    return value <= 65535 ? static_cast<quint16>(value) : 0;
}

bool isHttpScheme(const QString &scheme)
{
    return scheme.compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0
        || scheme.compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0;
}

// Errors of the connection or the transfer, as opposed to the ones Qt derives from an HTTP
// status (400, 404, 500, ...): after those the reply is still a reply.
bool isTransferError(QNetworkReply::NetworkError error)
{
    // The numeric range covers Qt's network-layer and proxy errors, which are numbered below the
    // content errors. ProtocolFailure is added from the protocol group.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        || error == QNetworkReply::ProtocolFailure;
}

} // namespace

UrlParts parseUrl(const QString &url)
{
    UrlParts parts;
    QString rest = url;
    if (const qsizetype separator = rest.indexOf(QStringLiteral("://")); separator >= 0) {
        parts.scheme = rest.left(separator);
        rest = rest.mid(separator + 3);
        parts.isValid = true;
    }

    qsizetype hostEnd = rest.size();
    // The authority ends at the first "/" or "?", whichever comes first. For example,
    // "h:8080?a=1/b" gives the authority "h:8080".
    for (QChar mark : { QLatin1Char('/'), QLatin1Char('?') }) {
        const qsizetype at = rest.indexOf(mark);
        if (at >= 0 && at < hostEnd)
            hostEnd = at;
    }
    const QString authority = rest.left(hostEnd);
    // An IPv6 literal keeps its colons inside the brackets.
    const qsizetype bracket = authority.startsWith(QLatin1Char('[')) ? authority.indexOf(QLatin1Char(']')) : -1;
    // The port's colon is searched from the closing bracket on, so "[::1]:8443" gives the host
    // "[::1]" with its brackets and the port 8443.
    const qsizetype colon = authority.indexOf(QLatin1Char(':'), bracket < 0 ? 0 : bracket);
    if (colon >= 0) {
        parts.host = authority.left(colon);
        parts.port = portNumber(authority.mid(colon + 1));
    } else {
        parts.host = authority;
    }

    const QString tail = rest.mid(hostEnd);
    const qsizetype question = tail.indexOf(QLatin1Char('?'));
    parts.path = question < 0 ? tail : tail.left(question);
    if (question >= 0)
        parts.query = tail.mid(question + 1);
    if (parts.path.isEmpty())
        parts.path = QStringLiteral("/");
    return parts;
}

QString serviceFailureText(int httpStatus, const QString &statusText)
{
    return QStringLiteral("Falha na conexão com BC: ") + QStringLiteral(" - HTTP ERROR: ") + QString::number(httpStatus)
        + QStringLiteral(": ") + statusText;
}

QString rateServiceAuthorization(const QString &token)
{
    const QString value = trimBlanks(token);
    if (value.isEmpty())
        return {};
    // Files written before the header was built from the token hold the whole header value.
    if (value.startsWith(QStringLiteral("Token ")))
        return value;
    return QStringLiteral("Token token=") + value;
}

QString clearTextTokenText()
{
    return QStringLiteral("UrlCotacao com http:// para outro computador: o token de cotação só é enviado por https://");
}

QString refusedRedirectText(const QString &host)
{
    return QStringLiteral("redirecionamento para %1 recusado: o token de cotação só vai ao servidor de UrlCotacao")
        .arg(host);
}

QString invalidServiceAddressText()
{
    return QStringLiteral("A URL para consulta de cotação se encontra indisponível ou não é mais valida");
}

namespace {

// The service's address with the query, when it is a web address at all: anything else
// (file:, a missing host) would not be one.
Result<QUrl> serviceUrl(const ServiceRequest &service, const QString &queryText)
{
    const auto invalidAddress = [] { return fail(ErrorNumber::InvalidArgument, invalidServiceAddressText()); };
    const UrlParts parts = parseUrl(service.address);
    if (!parts.isValid || !isHttpScheme(trimBlanks(parts.scheme)) || trimBlanks(parts.host).isEmpty())
        return invalidAddress();
    // The query is appended to the trimmed address as plain text, so the keys land in the query
    // string only when the address already ends in "?".
    const QUrl url(trimBlanks(service.address) + queryText);
    if (!url.isValid())
        return invalidAddress();
    // Over plain http the token would cross the network in clear text: only to this machine.
    if (!rateServiceAuthorization(service.token).isEmpty()
        && url.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 && !isLoopbackHost(url.host()))
        return fail(ErrorNumber::InvalidArgument, clearTextTokenText());
    return url;
}

bool sameServer(const QUrl &configured, const QUrl &target)
{
    const bool sameScheme = target.scheme().compare(configured.scheme(), Qt::CaseInsensitive) == 0;
    const bool upgraded = target.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
    return (sameScheme || upgraded) && target.host().compare(configured.host(), Qt::CaseInsensitive) == 0
        && target.port(upgraded ? 443 : 80) == configured.port(upgraded ? 443 : 80);
}

// With a token a redirect is followed only on the configured server: one to another host is
// refused (its name is kept for the failure line), since it would carry the token there.
void keepTokenOnServer(QNetworkReply &reply, const QUrl &configured, QString &refusedHost)
{
    QObject::connect(
        &reply, &QNetworkReply::redirected, &reply, [&reply, configured, &refusedHost](const QUrl &target) {
            if (sameServer(configured, target)) {
                // Under the user-verified policy, the redirect is followed only after
                // redirectAllowed is emitted. The abort below ends the reply instead, and
                // sendServiceRequest checks refusedHost before any other outcome.
                emit reply.redirectAllowed();
                return;
            }
            refusedHost = target.host();
            reply.abort();
        });
}

// GET without a body; with one, PUT when the request updates, POST otherwise.
QNetworkReply *sendRequest(QNetworkAccessManager &manager, const ServiceRequest &service, const QUrl &url)
{
    QNetworkRequest request(url);
    if (const QString authorization = rateServiceAuthorization(service.token); !authorization.isEmpty()) {
        request.setRawHeader("authorization", authorization.toUtf8());
        // Only a request carrying a token switches to user-verified redirects. Without a token,
        // the manager's own redirect policy applies.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    }
    request.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    if (service.body.isEmpty())
        return manager.get(request);
    if (!service.updateFlag.isEmpty())
        return manager.put(request, service.body.toUtf8());
    return manager.post(request, service.body.toUtf8());
}

// Collects one reply as it arrives, refusing it once it grows past the limit. The wait runs
// the event loop (the window stays responsive) until the reply ends or the limit.
class ReplyWatch {
public:
    ReplyWatch(QNetworkReply &reply, qint64 maxBytes)
        : m_reply(reply)
        , m_maxBytes(maxBytes)
    {
        // A declared Content-Length above the limit aborts the reply before any of its body is
        // read.
        QObject::connect(&reply, &QNetworkReply::metaDataChanged, &m_loop, [this] {
            const QVariant length = m_reply.header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                refuseIfTooLarge(length.toLongLong());
        });
        QObject::connect(&reply, &QNetworkReply::readyRead, &m_loop, [this] {
            if (m_tooLarge)
                return;
            // The check counts what is already held plus what is waiting, so a chunk that would
            // cross the limit is never read into received.
            refuseIfTooLarge(received.size() + m_reply.bytesAvailable());
            if (!m_tooLarge)
                received += m_reply.readAll();
        });
        // Each slot uses m_loop as its context, so every connection ends when the watch is
        // destroyed.
        QObject::connect(&reply, &QNetworkReply::finished, &m_loop, [this] {
            m_finished = true;
            m_loop.quit();
        });
    }

    bool waitForEnd(std::chrono::milliseconds limit)
    {
        return waitUntil([this] { return m_finished; }, limit);
    }
    [[nodiscard]] bool tooLarge() const { return m_tooLarge; }

    QByteArray received;

private:
    void refuseIfTooLarge(qint64 size)
    {
        if (size > m_maxBytes && !m_tooLarge) {
            m_tooLarge = true;
            m_reply.abort();
        }
    }
    template <typename Done> bool waitUntil(const Done &done, std::chrono::milliseconds limit)
    {
        if (done())
            return true;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        timer.start(limit);
        // The loop runs until finished or the timer quits it. A reply that has already finished
        // returns before the timer is started.
        while (!done() && timer.isActive())
            m_loop.exec();
        return done();
    }

    // The reply must outlive the watch. sendServiceRequest declares the reply first, so the watch
    // is destroyed before it.
    QNetworkReply &m_reply;
    const qint64 m_maxBytes;
    QEventLoop m_loop;
    bool m_tooLarge = false;
    bool m_finished = false;
};

} // namespace

Result<ServiceReply> sendServiceRequest(
    const ServiceRequest &service, const QString &queryText, const RateServiceLimits &limits)
{
    const Result<QUrl> url = serviceUrl(service, queryText);
    if (!url)
        return std::unexpected(url.error());
    QNetworkAccessManager manager;
    // refusedHost is declared before the reply, so the redirect slot's reference to it stays valid
    // for the reply's whole life.
    QString refusedHost;
    const std::unique_ptr<QNetworkReply> reply(sendRequest(manager, service, *url));
    if (!rateServiceAuthorization(service.token).isEmpty())
        keepTokenOnServer(*reply, *url, refusedHost);
    ReplyWatch watch(*reply, limits.maxReplyBytes);
    // One limit for the whole request: a reply that trickles in stays within it too.
    const bool complete = watch.waitForEnd(limits.wait);

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // With no status (for example, no connection), status is 0 and the failure text holds only the
    // reason. Otherwise a 404 gives "404: Not Found - " followed by the reason.
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    const QString phrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const auto failed = [&](const QString &reason) -> Result<ServiceReply> {
        return fail(ErrorNumber::DeviceUnavailable,
            serviceFailureText(status, status == 0 ? reason : phrase + QStringLiteral(" - ") + reason),
            QStringLiteral("HTTP"));
    };
    const QString tooLargeReason = QStringLiteral("resposta maior que %1 bytes recusada").arg(limits.maxReplyBytes);

    // A refused redirect is tested first, because its abort also leaves an error on the reply that
    // would otherwise be reported.
    if (!refusedHost.isEmpty())
        return failed(refusedRedirectText(refusedHost));
    // On timeout the reply is aborted, so nothing more arrives on it after the return.
    if (!complete) {
        reply->abort();
        return failed(
            QStringLiteral("tempo limite de %1 s esgotado").arg(QString::number(limits.wait.count() / 1000.0)));
    }
    if (watch.tooLarge())
        return failed(tooLargeReason);
    const QNetworkReply::NetworkError error = reply->error();
    // An HTTP error status that came with a reply, such as 404 or 500, is not a failure here. Its
    // body and status go back to the caller, as parseRateReply expects. A transfer error, or any
    // error without a status, fails with Qt's error text.
    if (error != QNetworkReply::NoError && (!statusAttribute.isValid() || isTransferError(error)))
        return failed(reply->errorString());
    // Takes whatever readyRead had not collected yet, then checks the size again on the total.
    watch.received += reply->readAll();
    if (watch.received.size() > limits.maxReplyBytes)
        return failed(tooLargeReason);
    return ServiceReply { watch.received, status, phrase };
}

#pragma once

#include <QString>

#include <chrono>

struct RunContext;

// The pieces of a URL as the rate service's address check sees them.
struct UrlParts {
    QString Scheme;
    QString Host;
    quint16 Port = 0; // 0 when absent, not numeric or above 65535
    QString Path;
    QString Query;
    bool IsValid = false; // the text holds "://"
};

UrlParts ParseUrl(const QString &url);

// Bounds of one request to the rate service. Tests shorten them.
struct RateServiceLimits {
    std::chrono::milliseconds firstWait { 30000 }; // until the reply's status line and headers arrive
    std::chrono::milliseconds secondWait { 30000 }; // then until its body is complete
    qint64 maxReplyBytes = 16 * 1024 * 1024; // a larger body is refused, not read on
};

// "Falha na conexão com BC:  - HTTP ERROR: <status>: <status text or reason>"
QString serviceFailureText(int httpStatus, const QString &statusText);

// The value of the "authorization" header for a stored token: "Token token=" and the token;
// a stored value already beginning with "Token " as it is; empty (no header) without a token.
QString rateServiceAuthorization(const QString &token);

// Sends one request to Settings::UrlCotacao (trimmed) + queryText and returns the reply body,
// whatever its status; empty after a failure, which is shown in the status panel. The method
// is GET while ctx.serviceRequestBody is empty, else PUT with a non-empty updateFlag, else
// POST with that body; the body is emptied after every call. The certificate is verified.
QString SendServiceRequest(
    RunContext &ctx, const QString &queryText, const QString &updateFlag, const RateServiceLimits &limits = {});

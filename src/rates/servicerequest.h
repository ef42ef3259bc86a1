#pragma once

#include "common/failure.h"

#include <QByteArray>
#include <QString>

#include <chrono>

// The pieces of a URL as the rate service's address check sees them.
struct UrlParts {
    QString scheme;
    QString host;
    quint16 port = 0; // 0 when absent, not numeric or above 65535
    QString path;
    QString query;
    bool isValid = false; // the text holds "://"
};

UrlParts parseUrl(const QString &url);

// Bounds of one request to the rate service. Tests shorten them.
struct RateServiceLimits {
    // The whole request: connecting, the status line and headers, and the complete body.
    std::chrono::milliseconds wait { 30000 };
    qint64 maxReplyBytes = 16 * 1024 * 1024; // a larger body is refused, not read on
};

// "Falha na conexão com BC:  - HTTP ERROR: <status>: <status text or reason>"
QString serviceFailureText(int httpStatus, const QString &statusText);

// One request to the rate service: its address up to and including "?", the stored token
// (the authorization header is built from it; none when empty) and the body. The method is GET without a body, PUT
// with a body and a non-empty updateFlag, POST with a body otherwise.
struct ServiceRequest {
    QString address;
    QString token;
    QString body;
    QString updateFlag;
};

// "A URL para consulta de cotação se encontra indisponível ou não é mais valida"
QString invalidServiceAddressText();
// A token is never sent in clear text to another machine: an http:// address elsewhere is refused.
QString clearTextTokenText();
// The reason given when the service redirects a request that carries the token to another host.
QString refusedRedirectText(const QString &host);

// A reply as it came: its body, whatever its status, and the status line.
struct ServiceReply {
    QByteArray body;
    int httpStatus = 0;
    QString reasonPhrase;
};

// Sends the request with queryText after the address and returns the reply. A failure's
// description is the text to show ("Falha na conexão com BC: …" or the invalid-address
// text). The certificate is always verified.
Result<ServiceReply> sendServiceRequest(
    const ServiceRequest &service, const QString &queryText, const RateServiceLimits &limits = {});

// The value of the "authorization" header for a stored token: "Token token=" and the token;
// a stored value already beginning with "Token " as it is; empty (no header) without a token.
QString rateServiceAuthorization(const QString &token);

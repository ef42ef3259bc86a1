#pragma once

#include "common/failure.h"

#include <QString>

#include <chrono>

// A failure that is about the relay, not about any message: the access token could not be
// obtained, so nothing can be sent now. The same number as the mailer's relay-level exit
// status, so the sending code tells both apart from a message's own failures alike.
inline constexpr int kRelayFailureNumber = 77;

// The client registered at the token endpoint, from OAuthUrl, OAuthCliente, OAuthSegredo,
// OAuthEscopo and OAuthRenovacao. With a refresh token the refresh-token grant is used,
// without one the client-credentials grant.
struct OAuthClient {
    QString tokenUrl;
    QString clientId;
    QString clientSecret;
    QString scope;
    QString refreshToken;

    [[nodiscard]] bool operator==(const OAuthClient &) const = default;
};

// An access token as the endpoint gave it.
struct AccessToken {
    QString value;
    qint64 expiresInSeconds = -1; // -1: the reply did not say
    QString rotatedRefreshToken; // the refresh token that replaces the one sent; empty when none came
};

// Bounds of one token request. Tests shorten them.
struct TokenRequestLimits {
    std::chrono::milliseconds wait { 30000 }; // for the whole reply
    qint64 maxReplyBytes = 1024 * 1024;
};

// One form POST to the token endpoint. The address must be https (http only to this machine);
// the certificate is always verified and a redirect is never followed, since the request
// carries the client secret. A failure has the number kRelayFailureNumber and a text that
// starts with "Falha ao obter o token OAuth: " followed by the endpoint's own error and
// error_description (on one line), or the HTTP or network account; the secret and the
// refresh token never appear in it.
Result<AccessToken> requestAccessToken(const OAuthClient &client, const TokenRequestLimits &limits = {});

// "Falha ao obter o token OAuth: <detail>", with the client's secrets masked in the detail.
Failure tokenFailure(const OAuthClient &client, const QString &detail);

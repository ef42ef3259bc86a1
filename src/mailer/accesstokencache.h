#pragma once

#include "mailer/oauthtoken.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

// Keeps the access token between sends and passes: one token request per lifetime of a
// token, not one per message. The clock is the caller's.
class AccessTokenCache {
public:
    explicit AccessTokenCache(TokenRequestLimits limits = {});

    // The held token while it has more than kMargin left and the client is the same; otherwise
    // (or when forceFresh, after a relay refused the held one) a new one from the endpoint.
    Result<QString> token(const OAuthClient &client, const QDateTime &now, bool forceFresh = false);

    // A refresh token the endpoint gave in place of the stored one, once: the caller stores it
    // (storeRefreshToken) at once, since the issuer no longer takes the old one. Until the
    // settings are read again this cache already sends the new one.
    std::optional<QString> takeRotatedRefreshToken();

    // Drops the held token, e.g. after the settings changed.
    void clear();

    static constexpr int kMarginSeconds = 60;

private:
    [[nodiscard]] OAuthClient effectiveClient(const OAuthClient &client) const;

    TokenRequestLimits m_limits;
    OAuthClient m_heldFor; // the client as asked for, the refresh token as stored
    QString m_value;
    QDateTime m_renewAt; // invalid: not reusable
    // Refresh tokens the endpoint has replaced, and the one that replaced them last.
    QSet<QString> m_replaced;
    QString m_latestRefreshToken;
    std::optional<QString> m_untaken;
};

#include "mailer/accesstokencache.h"

#include <utility>

AccessTokenCache::AccessTokenCache(TokenRequestLimits limits)
    : m_limits(limits)
{
}

OAuthClient AccessTokenCache::effectiveClient(const OAuthClient &client) const
{
    OAuthClient effective = client;
    // The settings may still hold a token the issuer has used up; its successor is here.
    if (m_replaced.contains(client.refreshToken.trimmed()))
        effective.refreshToken = m_latestRefreshToken;
    return effective;
}

Result<QString> AccessTokenCache::token(const OAuthClient &client, const QDateTime &now, bool forceFresh)
{
    const bool sameClient = effectiveClient(client) == effectiveClient(m_heldFor);
    if (!forceFresh && !m_value.isEmpty() && sameClient && m_renewAt.isValid() && now < m_renewAt)
        return m_value;
    clear();
    const OAuthClient asked = effectiveClient(client);
    Result<AccessToken> fetched = requestAccessToken(asked, m_limits);
    if (!fetched)
        return std::unexpected(fetched.error());
    // Only a refresh grant has a refresh token to replace.
    if (!asked.refreshToken.trimmed().isEmpty() && !fetched->rotatedRefreshToken.isEmpty()) {
        m_replaced.insert(asked.refreshToken.trimmed());
        m_replaced.insert(client.refreshToken.trimmed());
        m_latestRefreshToken = fetched->rotatedRefreshToken;
        m_untaken = fetched->rotatedRefreshToken;
    }
    m_heldFor = client;
    m_value = fetched->value;
    // A token whose lifetime is unknown or shorter than the margin serves this one request.
    if (fetched->expiresInSeconds > kMarginSeconds)
        m_renewAt = now.addSecs(fetched->expiresInSeconds - kMarginSeconds);
    return m_value;
}

std::optional<QString> AccessTokenCache::takeRotatedRefreshToken()
{
    return std::exchange(m_untaken, std::nullopt);
}

void AccessTokenCache::clear()
{
    m_value.clear();
    m_renewAt = QDateTime();
}

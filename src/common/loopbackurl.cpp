/*
 * Decides from the text alone whether a host is this machine and whether a URL may carry a secret;
 * no name is resolved.
 */
#include "common/loopbackurl.h"

#include <QStringList>
#include <QUrl>

bool isLoopbackHost(const QString &host)
{
    const QString h = host.toLower();
    if (h == QStringLiteral("localhost") || h == QStringLiteral("::1") || h == QStringLiteral("[::1]"))
        return true;
    // Dotted IPv4 only: a name such as "127.example.com" is not an address.
    const QStringList parts = h.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &part : parts) {
        bool ok = false;
        const int octet = part.toInt(&ok);
        if (!ok || part.isEmpty() || part.size() > 3 || octet < 0 || octet > 255 || part.startsWith(u'+'))
            return false;
    }
    return parts.first().toInt() == 127;
}

bool isSecretSafeUrl(const QString &url)
{
    // StrictMode rejects malformed input. A URL without a host, such as a bare path, is refused
    // too.
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && isLoopbackHost(parsed.host()));
}

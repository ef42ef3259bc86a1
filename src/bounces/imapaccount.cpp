#include "bounces/imapaccount.h"

#include "common/loopbackurl.h"

ImapFailure imapFailure(ImapCause cause, const QString &description)
{
    // The runtime numbers the operators already read in the logs: a device that is not there,
    // access refused, a bad argument.
    int number = ErrorNumber::DeviceUnavailable;
    switch (cause) {
    case ImapCause::Unreachable:
        number = ErrorNumber::DeviceUnavailable;
        break;
    case ImapCause::LoginRefused:
    case ImapCause::Tls:
        number = ErrorNumber::PermissionDenied;
        break;
    case ImapCause::Refused:
    case ImapCause::Protocol:
        number = ErrorNumber::DeviceIoError;
        break;
    case ImapCause::Setting:
        number = ErrorNumber::InvalidArgument;
        break;
    }
    return { cause, makeFailure(number, description, QStringLiteral("IMAP")) };
}

ImapResult<ImapLocation> locateFolder(const ImapAccount &account)
{
    const QUrl url(account.folderUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"imaps" && scheme != u"imap")) {
        return std::unexpected(
            imapFailure(ImapCause::Setting, QStringLiteral("not an imaps://HOST[:PORT]/FOLDER address")));
    }
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
        return std::unexpected(
            imapFailure(ImapCause::Setting, QStringLiteral("the folder address carries more than a host and folder")));
    }
    // A password in clear text across a network is never sent: plain imap:// stays on this
    // machine unless the connection is upgraded.
    const bool startTls = scheme == u"imap" && account.requireStartTls;
    if (scheme == u"imap" && !startTls && !isLoopbackHost(url.host())) {
        return std::unexpected(imapFailure(
            ImapCause::Setting, QStringLiteral("imap:// without STARTTLS is only for a server on this machine")));
    }
    ImapLocation location;
    location.folder = url.path(QUrl::FullyDecoded).mid(1);
    if (location.folder.isEmpty())
        location.folder = QStringLiteral("INBOX");
    location.server = url.adjusted(QUrl::RemovePath);
    location.server.setPath(QStringLiteral("/"));
    location.startTls = startTls;
    return location;
}

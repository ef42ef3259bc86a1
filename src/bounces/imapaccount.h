#pragma once

#include "common/failure.h"

#include <QString>
#include <QUrl>

#include <expected>

// Why the mailbox could not be read. The first three are about the mailbox, not about any
// report in it: a step that meets them holds and tries again next pass.
enum class ImapCause {
    Unreachable, // no connection, a dropped one, or no answer in time
    LoginRefused, // the server turned the user and password (or token) down
    Tls, // TLS missing, failing, or a certificate that is not trusted
    Refused, // the server said NO or BAD to a command (a folder it will not create, ...)
    Protocol, // a reply that could not be read (cut short, or too long a line)
    Setting, // the folder's address itself is not usable (scheme, host, clear text)
};

struct ImapFailure {
    ImapCause cause = ImapCause::Unreachable;
    Failure failure;
};

template <typename T> using ImapResult = std::expected<T, ImapFailure>;
using ImapStatus = std::expected<void, ImapFailure>;

enum class ImapLogin { Password, Xoauth2 };

struct ImapAccount {
    // imaps://HOST[:PORT]/FOLDER, or imap:// on this machine or with requireStartTls.
    QString folderUrl;
    QString user;
    QString secret; // the password, or the bearer token with ImapLogin::Xoauth2
    ImapLogin login = ImapLogin::Password;
    QString caFile; // trusted besides the system's authorities; empty: those alone
    bool requireStartTls = false; // for imap://: upgrade with STARTTLS or give up
    int connectSeconds = 30;
    int commandSeconds = 120; // each exchange, a message's fetch included
};

// The folder's address taken apart and checked: the server (scheme, host and port, for
// commands about no folder) and the folder's name.
struct ImapLocation {
    QUrl server;
    QString folder;
    bool startTls = false; // imap:// upgraded with STARTTLS
};

ImapResult<ImapLocation> locateFolder(const ImapAccount &account);

ImapFailure imapFailure(ImapCause cause, const QString &description);

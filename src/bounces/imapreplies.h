#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Readers of the server's untagged replies, as received (CR LF line ends).

// The numbers of "* SEARCH n n n" lines, ascending.
QList<quint32> uidsFromSearch(const QByteArray &received);

// The literal of the first "* n FETCH (... {size}" reply: the message's bytes. Nothing when no
// such reply came or fewer bytes than announced did.
std::optional<QByteArray> literalFromFetch(const QByteArray &received);

// The hierarchy delimiter of a LIST "" "" reply ("/" or "."); "/" when the server gave none.
QString delimiterFromList(const QByteArray &received);

// Whether a LIST reply names any mailbox at all.
bool listNamesMailbox(const QByteArray &received);

// A mailbox name in the modified UTF-7 the protocol uses for names.
QByteArray imapMailboxName(const QString &name);

// A mailbox name as a quoted IMAP string, in the modified UTF-7 the protocol uses for names.
QByteArray quotedMailbox(const QString &name);

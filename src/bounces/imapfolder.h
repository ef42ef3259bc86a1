#pragma once

#include "bounces/imapaccount.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <memory>

struct UnseenMessages {
    QList<quint32> uids; // the oldest first, at most the batch asked for
    qsizetype total = 0; // unseen in the folder when asked; more than uids.size() when some wait for later
};

// One folder of one mailbox over IMAP, on one connection kept for the object's life. Reading
// never changes a message: only markProcessed() does, and only to the message it is given.
class ImapFolder {
public:
    // The folder where processed messages go, created when missing: "Tavelmor/Processadas"
    // in the server's own hierarchy delimiter.
    static QStringList defaultProcessedFolder();

    explicit ImapFolder(ImapAccount account, QStringList processedFolder = defaultProcessedFolder());
    ~ImapFolder();
    ImapFolder(const ImapFolder &) = delete;
    ImapFolder &operator=(const ImapFolder &) = delete;

    // The unseen messages' UIDs, the oldest first, at most batchSize of them.
    ImapResult<UnseenMessages> unseen(qsizetype batchSize);

    // The message as stored, without marking it seen; a longer one is cut at maxBytes, which
    // keeps a report's own parts and drops the tail of a returned attachment.
    ImapResult<QByteArray> fetch(quint32 uid, qsizetype maxBytes = 4 * 1024 * 1024);

    // Flags the message \Seen and moves it to the processed folder, creating that first.
    ImapStatus markProcessed(quint32 uid);

    // The processed folder's full name on this server, once markProcessed() found or made it.
    [[nodiscard]] QString processedFolderName() const { return m_processedName; }

private:
    struct Connection;

    ImapResult<QByteArray> exchange(bool inFolder, const QByteArray &command);
    ImapStatus ensureProcessedFolder();
    ImapStatus moveToProcessed(quint32 uid);

    ImapAccount m_account;
    QStringList m_processedFolder;
    QString m_processedName;
    std::unique_ptr<Connection> m_connection;
};

#pragma once

#include "common/failure.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// One send as the journal knows it.
struct JournalEntry {
    enum class State {
        Sending, // recorded before the send; no outcome yet (Tavelmor stopped in between)
        Sent // the server accepted it; the file is not renamed or the row not stamped yet
    };
    qint64 id = 0;
    QString kind; // what was sent: kQueueFile or kEventRow
    QJsonObject item; // which file or row, as the kind's code wrote it
    QString mailerLog; // the mailer's log of this send: it tells the outcome of a Sending entry
    State state = State::Sending;
};

// The delivery journal: a file in the log directory, one JSON record a line, each appended
// and synced to the disk before the step it records goes on. Before a send it holds what is
// about to go and which mailer log will tell; after the mailer exits, whether it was
// accepted; once the file is renamed or the row stamped, that the send is finished. What is
// not finished after a crash is settled from the mailer's log instead of being sent again.
//
// Nothing here depends on one mailer process per message: an entry is settled by its mailer
// log and its outcome, whoever ran the mailer.
class DeliveryJournal {
public:
    static constexpr const char *kQueueFile = "fila";
    static constexpr const char *kEventRow = "evento";

    // An empty path keeps no journal (every record succeeds and nothing is remembered).
    explicit DeliveryJournal(QString path);

    [[nodiscard]] const QString &path() const { return m_path; }

    // Reads the file: the entries not finished are kept. A line cut short by a crash is skipped.
    Status load();

    // Records the send about to start; the id names it in the records that follow.
    Result<qint64> recordSending(const QString &kind, const QJsonObject &item, const QString &mailerLog);
    // The server accepted it; the entry stays until recordFinished. Not durable: synced with
    // the next record that is, or by sync(); for a caller whose own next step is durable.
    Status recordSent(qint64 id, bool durable = true);
    // Syncs what was appended without it.
    Status sync();
    // Nothing more to do for it: renamed, stamped, failed, or settled as not sent.
    Status recordFinished(qint64 id);

    // Entries not finished, oldest first; of one kind when kind is not empty.
    [[nodiscard]] QList<JournalEntry> unfinished(const QString &kind = {}) const;

    // Empties the file when every entry is finished, so that it never grows with the traffic.
    Status compactIfSettled();

private:
    // durable: synced to the disk before it returns; otherwise only handed to the system,
    // which keeps it through a kill of this program but not a power cut.
    Status append(const QJsonObject &record, bool durable = true);

    QString m_path;
    QMap<qint64, JournalEntry> m_open;
    qint64 m_nextId = 1;
    bool m_hasRecords = false; // the file holds records (finished ones included)
    bool m_needsLineEnd = false; // the file ends in a line a crash cut short
};

// The journal file of a log directory.
QString deliveryJournalPath(const QString &logDir);

/*
 * Keeps an append-only file of JSON lines, plus a map of the sends not yet finished, which load()
 * rebuilds from the "send", "sent" and "done" records. Each record method writes its line through
 * append(), and append() opens, writes, optionally syncs and closes the file on every call, so no
 * descriptor is held between calls. m_nextId grows past every id read, so after load() a new id
 * never repeats one still in the file. compactIfSettled truncates the file once the map is empty.
 * With an empty path every call succeeds and leaves the map and the file untouched.
 */
#include "delivery/deliveryjournal.h"

#include "common/ownfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kOp = QStringLiteral("op");
const QString kId = QStringLiteral("id");

Failure journalFailure(const QString &path, int errnum)
{
    // The errno becomes a Failure that names the path with native separators.
    return failureFromErrno(errnum, QDir::toNativeSeparators(path));
}

// Writes all of bytes to fd and, when durable, syncs them; errno is left set on failure.
bool writeAll(int fd, const QByteArray &bytes, bool durable)
{
    qsizetype done = 0;
    // write may take fewer bytes than asked, so the loop resumes where it stopped. A 120-byte line
    // can go as 80 and then 40. An EINTR is retried, not reported.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    // The sync runs only when durable. A failed write or sync leaves errno set for the caller to
    // read.
    return !durable || ::fdatasync(fd) == 0;
}

// Opens path with flags and syncs it to the disk.
Status openAndSync(const QString &path, int flags)
{
    const Result<int> fd = openOwnFile(path, flags);
    if (!fd)
        return std::unexpected(fd.error());
    const bool synced = ::fdatasync(*fd) == 0;
    // errno is captured before close(), which could overwrite it.
    const int error = errno;
    ::close(*fd);
    if (!synced)
        return std::unexpected(journalFailure(path, error));
    return {};
}

} // namespace

QString deliveryJournalPath(const QString &logDir)
{
    // An empty log directory gives an empty path, and so a journal that keeps nothing.
    return logDir.isEmpty() ? QString() : QDir(logDir).filePath(QStringLiteral(".tavelmor.journal"));
}

DeliveryJournal::DeliveryJournal(QString path)
    : m_path(std::move(path))
{
}

Status DeliveryJournal::load()
{
    // The map and the flags are reset, but m_nextId is not, so ids only grow within a run.
    m_open.clear();
    m_hasRecords = false;
    m_needsLineEnd = false;
    if (m_path.isEmpty())
        return {};
    // A dangling symlink is not taken as absent; it goes on to openOwnFile like an existing file.
    if (!QFileInfo::exists(m_path) && !QFileInfo(m_path).isSymLink())
        return {};
    const Result<int> fd = openOwnFile(m_path, O_RDONLY);
    if (!fd)
        return std::unexpected(fd.error());
    QFile file;
    // AutoCloseHandle hands the descriptor to QFile. When open fails, it is closed here instead.
    if (!file.open(*fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(*fd);
        return std::unexpected(journalFailure(m_path, EACCES));
    }
    const QByteArray bytes = file.readAll();
    m_hasRecords = !bytes.isEmpty();
    // A file that does not end in '\n' ends with a line cut short. The next append starts with a
    // newline so that its record is not glued onto that line.
    m_needsLineEnd = !bytes.isEmpty() && !bytes.endsWith('\n');
    for (const QByteArray &line : bytes.split('\n')) {
        // A partial or unparsable line yields an empty object and is skipped. A record with no id
        // counts as id 0.
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record.isEmpty())
            continue;
        const qint64 id = record.value(kId).toInteger();
        m_nextId = qMax(m_nextId, id + 1);
        const QString op = record.value(kOp).toString();
        if (op == QStringLiteral("send")) {
            JournalEntry entry;
            entry.id = id;
            entry.kind = record.value(QStringLiteral("kind")).toString();
            entry.item = record.value(QStringLiteral("item")).toObject();
            entry.mailerLog = record.value(QStringLiteral("log")).toString();
            m_open.insert(id, entry);
        } else if (op == QStringLiteral("sent")) {
            if (auto it = m_open.find(id); it != m_open.end())
                it->state = JournalEntry::State::Sent;
        } else if (op == QStringLiteral("done")) {
            m_open.remove(id);
        }
    }
    return {};
}

Status DeliveryJournal::append(const QJsonObject &record, bool durable)
{
    if (m_path.isEmpty())
        return {};
    // Compact JSON keeps one record on exactly one line.
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    if (m_needsLineEnd)
        line.prepend('\n');
    const Result<int> fd = openOwnFile(m_path, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd)
        return std::unexpected(fd.error());
    const bool written = writeAll(*fd, line, durable);
    const int error = errno;
    ::close(*fd);
    if (!written)
        return std::unexpected(journalFailure(m_path, error));
    // The flags change only after a successful write. After a failure, the next attempt still adds
    // the leading newline.
    m_needsLineEnd = false;
    m_hasRecords = true;
    return {};
}

Result<qint64> DeliveryJournal::recordSending(const QString &kind, const QJsonObject &item, const QString &mailerLog)
{
    // The id is used up only once its record is written; a failed write leaves it for the next
    // call.
    const qint64 id = m_nextId;
    const Status written = append({ { kOp, QStringLiteral("send") }, { kId, id }, { QStringLiteral("kind"), kind },
        { QStringLiteral("item"), item }, { QStringLiteral("log"), mailerLog } });
    if (!written)
        return std::unexpected(written.error());
    ++m_nextId;
    if (!m_path.isEmpty())
        m_open.insert(id, JournalEntry { id, kind, item, mailerLog, JournalEntry::State::Sending });
    return id;
}

Status DeliveryJournal::recordSent(qint64 id, bool durable)
{
    // An id not open is a success that writes nothing. With an empty path this holds for every id,
    // since the map stays empty.
    auto it = m_open.find(id);
    if (it == m_open.end())
        return {};
    // Remembered even when the record cannot be written: this run must not send it again.
    it->state = JournalEntry::State::Sent;
    return append({ { kOp, QStringLiteral("sent") }, { kId, id } }, durable);
}

Status DeliveryJournal::sync()
{
    if (m_path.isEmpty() || !m_hasRecords)
        return {};
    // The sync opens the file again. It is skipped when nothing was ever appended.
    return openAndSync(m_path, O_WRONLY | O_APPEND);
}

Status DeliveryJournal::recordFinished(qint64 id)
{
    if (!m_open.contains(id))
        return {};
    // The entry is removed before the write, so even a failed write forgets it for this run.
    m_open.remove(id);
    // Not synced: a "done" lost in a power cut leaves the entry as it was, and settling it
    // again finds the file renamed or the row stamped and changes nothing.
    return append({ { kOp, QStringLiteral("done") }, { kId, id } }, false);
}

QList<JournalEntry> DeliveryJournal::unfinished(const QString &kind) const
{
    QList<JournalEntry> entries;
    // QMap iterates in ascending key order, and ids are given in increasing order, so the oldest
    // entries come first.
    for (const JournalEntry &entry : m_open) {
        if (kind.isEmpty() || entry.kind == kind)
            entries.append(entry);
    }
    return entries;
}

Status DeliveryJournal::compactIfSettled()
{
    if (m_path.isEmpty() || !m_open.isEmpty() || !m_hasRecords)
        return {};
    // Emptied, and the empty file synced: a settled journal never comes back after a power cut.
    if (const Status emptied = openAndSync(m_path, O_WRONLY | O_TRUNC); !emptied)
        return emptied;
    // The flags are cleared only once the truncation is synced; if that fails, they stay as they
    // were.
    m_hasRecords = false;
    m_needsLineEnd = false;
    return {};
}

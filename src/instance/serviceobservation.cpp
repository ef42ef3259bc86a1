#include "instance/serviceobservation.h"

#include "instance/lockprobe.h"
#include "instance/standbynote.h"
#include "queue/attachmentguard.h"
#include "queue/queuefiles.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether this process sees the queue as the service does: run by the user that writes the
// state, its own try at opening a file tells what the service would meet. Anyone else (root
// reads everything) relies on what the last pass found.
bool readsAsTheService(const QString &logDir)
{
    struct stat info { };
    if (::stat(QFile::encodeName(jobStateFilePath(logDir)).constData(), &info) != 0)
        return true;
    return info.st_uid == ::geteuid();
}

void addFoundByPass(QueueSnapshot &queue, const QString &queueDir, const QList<UnreadableQueueFile> &found)
{
    for (const UnreadableQueueFile &file : found) {
        const bool known = std::ranges::any_of(
            queue.unreadable, [&file](const UnreadableQueueFile &seen) { return seen.name == file.name; });
        // A file taken away or made readable since is no news.
        if (!known && queueFileExists(queueDir, file.name) && matchesQueuePattern(file.name))
            queue.unreadable.append(file);
    }
}

} // namespace

ServiceObservation observeService(
    const QString &logDir, const QString &queueDir, const JobState *state, const QDateTime &now)
{
    ServiceObservation seen;
    seen.stateWritten = state != nullptr;
    seen.queueDir = queueDir;
    for (const QString &lock : { logDir.isEmpty() ? QString() : QDir(logDir).filePath(lockFileName()),
             queueDir.isEmpty() ? QString() : QDir(queueDir).filePath(queueLockFileName()) }) {
        if (lock.isEmpty() || seen.running)
            continue;
        const LockProbe probe = probeLockFile(lock);
        seen.running = probe.held;
        seen.pid = probe.pid;
    }
    // A standby holds no folder yet, but it is the service of this host, waiting its turn.
    seen.standby = !logDir.isEmpty() && readStandbyNote(logDir, now).has_value();
    seen.running = seen.running || seen.standby;
    if (queueDir.isEmpty())
        return seen;
    seen.queue = readQueueSnapshot(queueDir, readsAsTheService(logDir));
    if (state && seen.queue.readable)
        addFoundByPass(seen.queue, queueDir, state->unreadable);
    return seen;
}

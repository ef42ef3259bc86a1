/*
 * Keeps, for each name, the time of its first noted failure, in a map mirrored to a text file in
 * the log directory. Every change rewrites the whole file atomically through save(). load()
 * rebuilds the map and drops any line it cannot read.
 */
#include "delivery/retrydeadlines.h"

#include "common/ansi.h"

#include <QDir>
#include <QFile>

namespace {

const QString kFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

} // namespace

QString retryDeadlinesPath(const QString &logDir)
{
    return logDir.isEmpty() ? QString() : QDir(logDir).filePath(QStringLiteral(".tavelmor.reenvio"));
}

RetryDeadlines::RetryDeadlines(QString path)
    : m_path(std::move(path))
{
}

void RetryDeadlines::load()
{
    m_first.clear();
    if (m_path.isEmpty())
        return;
    const Result<QByteArray> bytes = Ansi::readBytes(m_path);
    if (!bytes)
        return;
    // "TIME<TAB>NAME" a line; the name in UTF-8, as it may hold any character.
    for (const QByteArray &line : bytes->split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // A line with no tab, or with an empty time before the tab, is skipped.
        if (tab <= 0)
            continue;
        const QDateTime when = QDateTime::fromString(QString::fromLatin1(line.left(tab)), kFormat);
        const QString name = QString::fromUtf8(line.mid(tab + 1));
        if (when.isValid() && !name.isEmpty())
            m_first.insert(name, when);
    }
}

Status RetryDeadlines::save()
{
    if (m_path.isEmpty())
        return {};
    // With an empty map and no file, no file is created. An emptied map whose file exists writes
    // it empty instead.
    if (m_first.isEmpty() && !QFile::exists(m_path))
        return {};
    QByteArray bytes;
    for (auto it = m_first.cbegin(); it != m_first.cend(); ++it)
        bytes += it.value().toString(kFormat).toLatin1() + '\t' + it.key().toUtf8() + '\n';
    return Ansi::writeAtomically(m_path, bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

Status RetryDeadlines::noteFailure(const QString &name, const QDateTime &when)
{
    // Only the first failure is kept: a later one for the same name leaves the earlier time, and
    // the file, unchanged.
    if (m_first.contains(name))
        return {};
    m_first.insert(name, when);
    return save();
}

Status RetryDeadlines::forget(const QString &name)
{
    if (m_first.remove(name) == 0)
        return {};
    return save();
}

Status RetryDeadlines::keepOnly(const QSet<QString> &names)
{
    bool changed = false;
    for (auto it = m_first.begin(); it != m_first.end();) {
        if (names.contains(it.key())) {
            ++it;
        } else {
            it = m_first.erase(it);
            changed = true;
        }
    }
    // The file is rewritten only when some name was removed.
    return changed ? save() : Status {};
}

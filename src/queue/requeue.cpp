#include "queue/requeue.h"

#include "queue/filenames.h"
#include "queue/queuefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <dirent.h>

namespace {

const QString kFailed = QStringLiteral(".ERR");

// Every entry of dir by the name the queue gives it (bytes outside UTF-8 kept).
QStringList entriesOf(const QString &dir)
{
    QStringList names;
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *entry = ::readdir(d)) {
        const QByteArray raw(entry->d_name);
        if (raw != "." && raw != "..")
            names.append(decodeFileName(raw));
    }
    ::closedir(d);
    return names;
}

// "NAME" of "NAME.ext" for the extensions a request file's names end in.
QString withoutQueueExtension(const QString &name)
{
    for (const QString &ext : { QStringLiteral(".txt"), QStringLiteral(".err"), QStringLiteral(".okk") }) {
        if (name.endsWith(ext, Qt::CaseInsensitive))
            return name.left(name.size() - ext.size());
    }
    return name;
}

} // namespace

QStringList listFailedFiles(const QString &dir)
{
    QStringList failed;
    for (const QString &name : entriesOf(dir)) {
        if (name.size() > kFailed.size() && name.endsWith(kFailed, Qt::CaseInsensitive)
            && QFileInfo(QFile::decodeName(queueFilePath(dir, name))).isFile())
            failed.append(name);
    }
    std::sort(failed.begin(), failed.end(), queueOrderLess);
    return failed;
}

QString findFailedFile(const QString &dir, const QString &name)
{
    // A name given with ".OKK" is a sent file: never taken for the failed one beside it.
    if (name.endsWith(QStringLiteral(".okk"), Qt::CaseInsensitive))
        return {};
    const QString wanted = withoutQueueExtension(QFileInfo(name).fileName()) + kFailed;
    for (const QString &failed : listFailedFiles(dir)) {
        if (failed.compare(wanted, Qt::CaseInsensitive) == 0)
            return failed;
    }
    return {};
}

Result<Requeued> requeueFailedFile(const QString &dir, const QString &failed)
{
    const QString stem = failed.left(failed.size() - kFailed.size());
    QSet<QString> taken;
    for (const QString &entry : entriesOf(dir))
        taken.insert(entry.toUpper());
    for (int n = 1; n < 10000; ++n) {
        const QString waiting = n == 1 ? stem + QStringLiteral(".txt") : QStringLiteral("%1.%2.txt").arg(stem).arg(n);
        if (taken.contains(waiting.toUpper()))
            continue;
        if (renameQueueFile(dir, failed, waiting))
            return Requeued { failed, waiting };
        // Taken since the listing (the ERP wrote it now), or the folder refused the rename.
        if (errno != EEXIST)
            return std::unexpected(failureFromErrno(errno, QDir(dir).filePath(failed)));
    }
    return fail(ErrorNumber::FileAlreadyExists, QStringLiteral("no free name for %1").arg(failed));
}

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What a command run on a small tmpfs did. `mounted` false: the namespace or the mount was
// refused, nothing ran, and `err` says why; a test must fail then, never pass having run
// nothing.
struct TmpfsRun {
    bool mounted = false;
    QList<int> exitCodes; // one for each run of the command, in order
    QString out;
    QString err;
};

// Runs `command` `runs` times, one after the other, in a mount namespace of its own (a user
// namespace too, so that no root is needed) where a tmpfs of sizeKiB is mounted on `folder`
// and then filled up to freePages pages of 4 KiB (freePages < 0: left empty). The test's
// own view of `folder` is untouched.
TmpfsRun runOnSmallTmpfs(const QString &folder, int sizeKiB, int freePages, const QStringList &command, int runs = 1);

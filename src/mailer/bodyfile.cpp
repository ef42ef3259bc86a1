/*
 * Writes the body through a descriptor opened with mode 0600, looping until every byte is written.
 * On success, the file's identity is appended to the send arguments.
 */
#include "mailer/bodyfile.h"

#include "common/ownfile.h"

#include <QDir>

#include <mailerprotocol.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

Status writeBodyFile(MailerInvocation &inv, const QByteArray &bytes)
{
    const Result<int> fd = openOwnFile(inv.bodyFilePath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!fd)
        return std::unexpected(fd.error());
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(*fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that stores nothing is reported as ENOSPC, so the loop cannot spin forever.
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            ::close(*fd);
            return std::unexpected(
                failureFromErrno(error, QStringLiteral("writing %1").arg(QDir::toNativeSeparators(inv.bodyFilePath))));
        }
        done += n;
    }
    // The identity is taken from the still-open descriptor, so it describes the file just written.
    inv.sendArgs << QLatin1String(blat::protocol::kBodyIdOption) << fileIdentity(*fd);
    ::close(*fd);
    return {};
}

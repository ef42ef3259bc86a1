/*
 * Decides which files a mail request may hand to the mailer. attachmentRules turns the settings
 * path, the log directory and the DirAnexos list into protected and allowed paths.
 * checkSendableFile resolves one path and refuses it, in a fixed order: a protected or secret
 * file, the lock file, anything inside the log directory, anything that is not a regular file, a
 * file on a kernel file system, a file outside the allowed folders, and last a path that is itself
 * a link. checkRequestFiles runs that check on both attachments and the ready body file, then on
 * their combined size.
 */
#include "queue/attachmentguard.h"

#include "common/texthelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

namespace {

// Kernel file systems whose entries stat as regular files but are views of the running
// system (environments, memory, keys): never mail material.
bool isKernelFileSystem(const QByteArray &path)
{
    struct statfs fs { };
    if (::statfs(path.constData(), &fs) != 0)
        return true; // cannot tell: refuse rather than guess
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
        return true;
    default:
        return false;
    }
}

bool isUnder(const QString &canonicalPath, const QString &canonicalDir)
{
    // Every absolute canonical path lies under the root, which the suffix test below would miss,
    // because "/" plus '/' gives "//".
    if (canonicalDir == QStringLiteral("/"))
        return true;
    // The trailing '/' keeps sibling prefixes apart: /srv/log2/a is not under /srv/log.
    return canonicalPath.startsWith(canonicalDir + QLatin1Char('/'));
}

// The same file under another name (a hard link) is the same file.
bool sameFile(const struct stat &a, const QString &otherPath)
{
    struct stat b { };
    if (::stat(QFile::encodeName(otherPath).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

QString canonicalDir(const QString &base, const QString &dir)
{
    if (isBlank(dir))
        return {};
    // Empty when the folder does not exist, because canonicalFilePath needs an existing path;
    // blank input is empty too.
    return QFileInfo(QDir(base).absoluteFilePath(trimBlanks(dir))).canonicalFilePath();
}

} // namespace

QString lockFileName()
{
    return QStringLiteral(".tavelmor.lock");
}

QString queueLockFileName()
{
    return QStringLiteral(".tavelmor-fila.lock");
}

AttachmentRules attachmentRules(const QString &settingsPath, const QString &logDir, const QString &dirAnexos)
{
    AttachmentRules rules;
    const QString base = QFileInfo(settingsPath).absolutePath();
    if (!settingsPath.isEmpty())
        rules.protectedFiles << QFileInfo(settingsPath).absoluteFilePath();
    if (const QString log = canonicalDir(base, logDir); !log.isEmpty())
        rules.protectedDirs << log;
    for (const QString &folder : dirAnexos.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (isBlank(folder))
            continue;
        // Set for every non-blank entry, so with allowedDirs empty every file then fails the
        // allowed-folder test.
        rules.restricted = true;
        // A folder that does not exist allows nothing, and later allows what it then holds.
        if (const QString allowed = canonicalDir(base, folder); !allowed.isEmpty())
            rules.allowedDirs << allowed;
    }
    return rules;
}

Status checkSendableFile(const QString &path, const QString &what, const AttachmentRules &rules, QString *identity)
{
    // A blank path names no file: the empty attachment slot passes.
    if (isBlank(path))
        return {};
    const auto refuse = [&](const QString &why) {
        return fail(
            ErrorNumber::PermissionDenied, what + QLatin1Char(' ') + path + QStringLiteral(" recusado: ") + why);
    };
    // Resolution follows links, so every rule below judges the file the path leads to. An empty
    // result means the file or a folder on its path is missing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return refuse(QStringLiteral("arquivo não encontrado"));
    const QByteArray native = QFile::encodeName(canonical);
    struct stat st { };
    if (::stat(native.constData(), &st) != 0)
        return refuse(QStringLiteral("arquivo não encontrado"));

    // Comparing canonical paths catches other spellings through links; comparing device and inode
    // catches the same file under another name.
    for (const QString &file : rules.protectedFiles) {
        if (canonical == QFileInfo(file).canonicalFilePath() || sameFile(st, file))
            return refuse(QStringLiteral("é o arquivo de configuração"));
    }
    for (const SecretFile &secret : rules.secretFiles) {
        if (canonical == QFileInfo(secret.path).canonicalFilePath() || sameFile(st, secret.path))
            return refuse(secret.why);
    }
    // Matched by name alone, so a file with the lock's name is refused in any folder.
    if (QFileInfo(canonical).fileName() == lockFileName())
        return refuse(QStringLiteral("é o arquivo de trava"));
    for (const QString &dir : rules.protectedDirs) {
        // canonical == dir refuses the log directory itself; isUnder refuses everything below it.
        if (isUnder(canonical, dir) || canonical == dir)
            return refuse(QStringLiteral("está no diretório de log ") + QDir::toNativeSeparators(dir));
    }
    if (!S_ISREG(st.st_mode))
        return refuse(S_ISDIR(st.st_mode) ? QStringLiteral("é um diretório")
                                          : QStringLiteral("não é um arquivo comum (dispositivo, fila ou soquete)"));
    if (isKernelFileSystem(native))
        return refuse(QStringLiteral("é um arquivo do sistema (/proc, /sys)"));
    if (rules.restricted) {
        bool allowed = false;
        for (const QString &dir : rules.allowedDirs)
            allowed = allowed || isUnder(canonical, dir);
        if (!allowed)
            return refuse(QStringLiteral("fora das pastas de DirAnexos"));
    }
    // Checked on the path as given, after every rule on the resolved target. A link to a permitted
    // file gets this reason, and a link to a forbidden one gets the target's reason.
    if (QFileInfo(path).isSymLink())
        return refuse(QStringLiteral("é um link simbólico (indique o arquivo)"));
    // For example, device 2049 and inode 131 give "2049:131".
    if (identity)
        *identity = QString::number(quint64(st.st_dev)) + QLatin1Char(':') + QString::number(quint64(st.st_ino));
    return {};
}

QString readyBodyFile(const MailRequest &request)
{
    // As the mailer gets it: the text after '#', line end and blanks dropped.
    return request.body.startsWith(QLatin1Char('#')) ? request.body.mid(1).trimmed() : QString();
}

Status checkMessageSize(const MailRequest &request, qint64 maxBytes)
{
    // A negative limit, the default in AttachmentRules, turns the size check off.
    if (maxBytes < 0)
        return {};
    qint64 total = 0;
    for (const QString &file :
        { rightTrimBlanks(request.attachment1), rightTrimBlanks(request.attachment2), readyBodyFile(request) }) {
        if (!isBlank(file))
            total += QFileInfo(file).size();
    }
    if (total <= maxBytes)
        return {};
    return fail(ErrorNumber::PermissionDenied,
        QStringLiteral("Anexos e corpo somam %1 bytes, acima do limite de %2 bytes por mensagem")
            .arg(total)
            .arg(maxBytes));
}

Status checkRequestFiles(const MailRequest &request, const AttachmentRules &rules)
{
    MailRequest checked = request;
    return checkRequestFiles(checked, rules);
}

Status checkRequestFiles(MailRequest &request, const AttachmentRules &rules)
{
    // Pairs each attachment with the field that receives its identity, so one loop checks both.
    const std::pair<const QString *, QString *> attachments[]
        = { { &request.attachment1, &request.attachment1Id }, { &request.attachment2, &request.attachment2Id } };
    for (const auto &[attachment, id] : attachments) {
        // Trailing blanks are dropped before the check; the first refused file ends it, and later
        // files go unchecked.
        if (const Status s = checkSendableFile(rightTrimBlanks(*attachment), QStringLiteral("Anexo"), rules, id); !s)
            return s;
    }
    if (const Status s
        = checkSendableFile(readyBodyFile(request), QStringLiteral("Arquivo do corpo"), rules, &request.bodyFileId);
        !s)
        return s;
    // Size is checked only after every file has passed, so a refused file's reason is never hidden
    // behind a size failure.
    return checkMessageSize(request, rules.maxMessageBytes);
}

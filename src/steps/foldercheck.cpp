/*
 * Checks one folder the service uses and returns its check lines. A missing folder, or one this
 * user cannot write, gives a single problem and stops the check. Otherwise the first line judges
 * the folder's permission bits. A line on the live holder of its lock file may follow, and then
 * one problem for each other settings file in the same directory that names the folder. A holder
 * on this host is matched by reading its command line under /proc and comparing canonical settings
 * paths.
 */
#include "steps/foldercheck.h"

#include "config/settings.h"
#include "instance/lockfile.h"
#include "queue/attachmentguard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// canonicalFilePath is empty for a path that does not exist, so the cleaned absolute path is used
// instead; two spellings of a missing file still compare equal.
QString canonical(const QString &path)
{
    const QString found = QFileInfo(path).canonicalFilePath();
    return found.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : found;
}

QString modeText(mode_t mode)
{
    // The mask keeps the permission and special bits and drops the file-type bits; a directory
    // with 03770 prints as "3770".
    return QStringLiteral("%1").arg(mode & 07777, 4, 8, QLatin1Char('0'));
}

// What the folder's mode lets in that it should not; empty when nothing.
QString modeProblem(ServedFolder role, mode_t mode)
{
    // Only the first match is returned, and world-writable comes first for either role: 0777 is
    // reported as that even on a log folder.
    if (mode & S_IWOTH)
        return QStringLiteral("qualquer usuário pode gravar nela (modo %1)").arg(modeText(mode));
    if (role == ServedFolder::Log && (mode & (S_IWGRP | S_IROTH | S_IXOTH)))
        return QStringLiteral("o diretório de log deve ser só do serviço (modo %1; recomendado 0750)")
            .arg(modeText(mode));
    // 0770 is reported here, while 3770 passes because the sticky bit is set.
    if (role == ServedFolder::Queue && (mode & S_IWGRP) && !(mode & S_ISVTX))
        return QStringLiteral("o grupo grava na fila sem o bit sticky: quem grava pedidos pode renomear ou apagar os "
                              "arquivos dos outros (modo %1; recomendado 3770)")
            .arg(modeText(mode));
    return {};
}

// The holder of the folder's lock file, when one lives: ok when it runs with this settings file.
std::optional<CheckLine> lockHolderLine(const QString &name, const QString &lockPath, const QString &settingsPath)
{
    LockFileHolder holder;
    // No live holder gives no line at all, not an ok line.
    if (!lockFileHeld(lockPath, &holder))
        return std::nullopt;
    const QString who = lockHolderText(holder, QStringLiteral("no computador"), QStringLiteral("desde"));
    // A process id from another host means nothing in this host's /proc, so its settings file is
    // not compared.
    if (!holder.isThisHost())
        return CheckLine::ok(name, QStringLiteral("atendida agora por %1 (outro computador)").arg(who));
    const QString theirs = settingsFileOfProcess(holder.pid);
    if (theirs.isEmpty())
        return CheckLine::warning(
            name, QStringLiteral("atendida agora por %1, cujo arquivo de configuração não pôde ser lido").arg(who));
    if (canonical(theirs) == canonical(settingsPath))
        return CheckLine::ok(name, QStringLiteral("atendida agora pela instância desta configuração (%1)").arg(who));
    return CheckLine::problem(
        name, QStringLiteral("atendida por outra instância: %1, com a configuração %2").arg(who, theirs));
}

// Other settings files beside this one (the package's instances) that name the same folder.
QStringList otherSettingsNaming(ServedFolder role, const QString &folder, const QString &settingsPath)
{
    QStringList others;
    const QFileInfo own(settingsPath);
    const QDir dir = own.absoluteDir();
    for (const QFileInfo &file : dir.entryInfoList({ QStringLiteral("*.ini"), QStringLiteral("*.INI") }, QDir::Files)) {
        // The settings file being checked would always name its own folder, so it is skipped.
        if (canonical(file.absoluteFilePath()) == canonical(own.absoluteFilePath()))
            continue;
        Settings settings;
        // A settings file that cannot be read is passed over without a line.
        if (!readSettingsFile(file.absoluteFilePath(), settings, SettingsProfile::MainWindow))
            continue;
        const QString named = role == ServedFolder::Log ? settings.LocalLog : settings.LocalFila;
        // For the queue role, a settings file whose manualOn() is false does not count as serving
        // the folder.
        if (role == ServedFolder::Queue && !settings.manualOn())
            continue;
        // A relative folder name is resolved against the settings files' directory, not against
        // this process's working directory.
        if (!named.trimmed().isEmpty() && canonical(dir.absoluteFilePath(named.trimmed())) == canonical(folder))
            others << file.absoluteFilePath();
    }
    return others;
}

} // namespace

QString settingsFileOfProcess(qint64 pid)
{
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    // Arguments are NUL-separated. A later --settings overwrites an earlier one, and a trailing
    // "--settings" with no value is ignored; mid(11) skips the 11 characters of "--settings=".
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    QString named;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings" && i + 1 < args.size())
            named = QFile::decodeName(args[i + 1]);
        else if (args[i].startsWith("--settings="))
            named = QFile::decodeName(args[i].mid(11));
    }
    if (named.isEmpty())
        return {};
    // A relative settings path means the path from that process's working directory, read through
    // the /proc cwd link.
    const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
    return QDir::cleanPath(QDir(cwd).absoluteFilePath(named));
}

QList<CheckLine> checkServedFolder(ServedFolder role, const QString &path, const QString &settingsPath)
{
    const QString name = role == ServedFolder::Log ? QStringLiteral("LocalLog") : QStringLiteral("LocalFila");
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return { CheckLine::problem(name, QStringLiteral("%1 não existe ou não é um diretório").arg(path)) };
    // Creating and renaming entries needs both write and search permission on the directory.
    if (::access(QFile::encodeName(path).constData(), W_OK | X_OK) != 0)
        return { CheckLine::problem(name, QStringLiteral("%1: este usuário não pode gravar nele").arg(path)) };
    QList<CheckLine> lines;
    if (const QString problem = modeProblem(role, info.st_mode); !problem.isEmpty())
        lines << CheckLine::problem(name, path + QStringLiteral(": ") + problem);
    else
        lines << CheckLine::ok(name, QStringLiteral("%1 (modo %2, gravável)").arg(path, modeText(info.st_mode)));
    const QString lock = QDir(path).filePath(role == ServedFolder::Log ? lockFileName() : queueLockFileName());
    if (const std::optional<CheckLine> holder = lockHolderLine(name, lock, settingsPath))
        lines << *holder;
    for (const QString &other : otherSettingsNaming(role, path, settingsPath))
        lines << CheckLine::problem(name, QStringLiteral("%1 também é de outra instância: %2").arg(path, other));
    return lines;
}

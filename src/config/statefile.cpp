/*
 * Keeps the refresh token the running service learns in a small state file of its own, and decides
 * which token to send. stateFilePath picks where the file lives. writeStateFile scrambles both
 * values as the settings file does and replaces the file whole, and readStateFile reads them back
 * through the same scrambling. settingDigest ties a learned token to the OAuthRenovacao value it
 * replaced, so effectiveRefreshToken can tell a setting changed by hand from one that has merely
 * gone stale.
 */
#include "config/statefile.h"

#include "common/ansi.h"
#include "common/ownfile.h"
#include "config/settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

// Declared here for writeStateFile, which refuses any value holding this character, as the
// settings file cannot store it.
QChar settingsUnstorableCharacter();

namespace {

const QString kTokenKey = QStringLiteral("OAuthRenovacao");
const QString kReplacedKey = QStringLiteral("OAuthRenovacaoSubstituida");

// A state file is a few lines; anything larger is not one of ours.
constexpr qsizetype kLargestStateFile = 64 * 1024;

// Opens through openOwnFile, which decides what counts as the program's own file. EINTR retries
// the read; any other read error closes the descriptor and reports errno with the path. Once a
// chunk would pass kLargestStateFile, reading stops and the bytes gathered so far are returned.
Result<QByteArray> readOwn(const QString &path)
{
    const Result<int> fd = openOwnFile(path, O_RDONLY);
    if (!fd)
        return std::unexpected(fd.error());
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(*fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(*fd);
            return std::unexpected(failureFromErrno(error, QDir::toNativeSeparators(path)));
        }
        if (n == 0 || bytes.size() + n > kLargestStateFile)
            break;
        bytes.append(buffer, n);
    }
    ::close(*fd);
    return bytes;
}

} // namespace

QString stateFilePath(const QString &settingsPath, const QString &logDir, const QString &stateDirectory)
{
    // Only the part before the first ':' is used. With "/s1:/s2" and settings "/etc/x.INI", the
    // path is "/s1/x.estado". With no state folder and an empty logDir, the path is empty.
    const QString folder = stateDirectory.section(QLatin1Char(':'), 0, 0);
    if (!folder.isEmpty())
        return QDir(folder).filePath(QFileInfo(settingsPath).completeBaseName() + QStringLiteral(".estado"));
    if (logDir.isEmpty())
        return {};
    return QDir(logDir).filePath(QStringLiteral(".tavelmor.estado"));
}

Result<LearnedState> readStateFile(const QString &path)
{
    // exists() follows links, so a dangling link does not read as absent; it goes on to readOwn.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return LearnedState {};
    const Result<QByteArray> bytes = readOwn(path);
    if (!bytes)
        return std::unexpected(bytes.error());
    LearnedState state;
    for (const QString &line : Ansi::splitLines(Ansi::decode(*bytes))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString stored = line.mid(eq + 1);
        // Mode 2 unscrambles. A character outside the alphabet fails the whole read, with the path
        // added to the description.
        const Result<QString> value = scrambleSetting(stored, int(stored.size()), 2);
        if (!value)
            return std::unexpected(Failure { value.error().number,
                value.error().description + QStringLiteral(": ") + QDir::toNativeSeparators(path), {} });
        // Lines with other keys are skipped, and a key given twice keeps its last value.
        if (line.left(eq) == kTokenKey)
            state.refreshToken = *value;
        else if (line.left(eq) == kReplacedKey)
            state.replacedSettingDigest = *value;
    }
    return state;
}

Status writeStateFile(const QString &path, const LearnedState &state)
{
    QString text;
    for (const auto &[key, value] :
        { std::pair { kTokenKey, state.refreshToken }, std::pair { kReplacedKey, state.replacedSettingDigest } }) {
        // A control character such as CR or LF would split the value's line when it is read back,
        // so it is refused along with anything Ansi::encode cannot hold.
        const bool control = std::any_of(
            value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
        if (control || value.contains(settingsUnstorableCharacter()) || !Ansi::encode(value))
            return fail(ErrorNumber::InvalidArgument,
                QStringLiteral("Invalid procedure call or argument (%1 holds a character the state file cannot store)")
                    .arg(key));
        const Result<QString> stored = scrambleSetting(value, int(value.size()), 1);
        if (!stored)
            return std::unexpected(stored.error());
        // Both keys are always written, in the same order, each on its own CR LF line.
        text += key + QLatin1Char('=') + *stored + QStringLiteral("\r\n");
    }
    return replaceOwnFile(path, *Ansi::encode(text), 0600);
}

QString settingDigest(const QString &value)
{
    // The value is trimmed first, so "abc " and "abc" give the same digest and blanks added around
    // the setting do not count as a new token.
    return QString::fromLatin1(QCryptographicHash::hash(value.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString effectiveRefreshToken(const QString &settingsValue, const LearnedState &state)
{
    // Example: the settings hold A, the issuer rotated A to B, and the state keeps B with A's
    // digest, so B is sent. Once C is written into the settings by hand, the digests differ and C
    // is sent. With no learned token, the trimmed setting is sent.
    if (state.refreshToken.isEmpty() || state.replacedSettingDigest != settingDigest(settingsValue))
        return settingsValue.trimmed();
    return state.refreshToken;
}

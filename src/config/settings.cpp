/*
 * Reads, writes and queries the Settings record, whose fields come entirely from the settings
 * table: each row names a key, the member it fills and its default. Each value is stored on its
 * own KEY=value line, passed through scrambleSetting (mode 1 to store, mode 2 to read), in the
 * Ansi encoding with CRLF line ends. Reading fills a copy and applies it only after every line has
 * been read. Writing checks every value first and then replaces the file atomically with
 * owner-only permissions. storeRefreshToken reads that file, changes one value and writes it back.
 */
#include "config/settings.h"
#include "config/settingstable.h"

#include "common/ansi.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

// Returns the character the scrambler stores in place of reference position 96. A value holding it
// would not read back as written.
QChar settingsUnstorableCharacter();

Settings::Settings()
{
    // Every member that a table row names starts at that row's default; pointers to members let
    // one loop fill them all.
    for (const SettingRow &row : settingRows())
        this->*row.member = QString::fromUtf16(row.defaultValue);
}

QString Settings::defaultRateServiceUrl()
{
    return QString::fromUtf16(findSettingRow(QStringLiteral("UrlCotacao"))->defaultValue);
}

const QStringList &Settings::keys()
{
    static const QStringList k = [] {
        QStringList names;
        for (const SettingRow &row : settingRows())
            names << row.name();
        return names;
    }();
    return k;
}

QString Settings::value(const QString &key) const
{
    const SettingRow *row = findSettingRow(key);
    return row ? this->*row->member : QString();
}

bool Settings::setValue(const QString &key, const QString &value)
{
    const SettingRow *row = findSettingRow(key);
    if (!row)
        return false;
    this->*row->member = value;
    return true;
}

int Settings::retryHours() const
{
    bool ok = false;
    const int hours = PrazoReenvio.trimmed().toInt(&ok);
    // A value that is not a number, or is negative, falls back to kDefaultRetryHours; "0" is kept.
    return ok && hours >= 0 ? hours : kDefaultRetryHours;
}

QString Settings::smtpSecurity() const
{
    const QString mode = SegurancaSmtp.trimmed().toUpper();
    // Upper-cased, so "starttls" gives "STARTTLS"; a blank value gives the default AUTO.
    return mode.isEmpty() ? QStringLiteral("AUTO") : mode;
}

bool Settings::oauthOn() const
{
    return AutenticacaoSmtp.trimmed().compare(QStringLiteral("OAUTH2"), Qt::CaseInsensitive) == 0;
}

int Settings::sendLimitPerMinute() const
{
    bool ok = false;
    const int limit = LimiteEnvio.trimmed().toInt(&ok);
    return ok && limit > 0 ? limit : 0;
}

qint64 Settings::maxMessageBytes() const
{
    bool ok = false;
    const int megabytes = TamanhoMaximoMB.trimmed().toInt(&ok);
    const bool usable = ok && megabytes >= 1 && megabytes <= kLargestMaxMessageMegabytes;
    // TamanhoMaximoMB=25 gives 25 × 1024 × 1024 = 26214400 bytes. Values out of range or
    // unreadable use the default instead. The product is taken in qint64 so that it cannot
    // overflow an int.
    return qint64(usable ? megabytes : kDefaultMaxMessageMegabytes) * 1024 * 1024;
}

QString Settings::caCertificatePath(const QString &settingsPath) const
{
    const QString file = CertificadoCA.trimmed();
    if (file.isEmpty())
        return {};
    // Relative names resolve against the settings file's folder: CertificadoCA=ca.pem beside
    // /opt/t/TAVELMOR.INI gives /opt/t/ca.pem.
    return QDir::cleanPath(QFileInfo(settingsPath).absoluteDir().absoluteFilePath(file));
}

bool Settings::isSecretKey(const QString &key)
{
    const SettingRow *row = findSettingRow(key);
    return row && row->shown == SettingShown::Secret;
}

QString defaultSettingsPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TAVELMOR.INI"));
}

Result<SettingsReadResult> readSettingsFile(const QString &path, Settings &settings, SettingsProfile profile)
{
    auto text = Ansi::readText(path);
    if (!text)
        return std::unexpected(text.error());
    // An empty file reports true in its result and leaves settings untouched.
    if (text->isEmpty())
        return SettingsReadResult { true };

    // Values are applied only once the whole file has been read, so a damaged line
    // leaves the caller's record as it was.
    Settings read = settings;
    const QStringList lines = Ansi::splitLines(*text);
    // Only the dialog profile matches key names regardless of case; the other profile skips a line
    // such as "smtp=".
    const Qt::CaseSensitivity cs = profile == SettingsProfile::Dialog ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // Every line, for the dialog too: it once stopped at line 30, enough for the first eleven
    // keys, and its save then wrote the defaults over every key it had not read.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' are skipped. The key is everything before the first '=', so a value
        // may itself contain '='.
        if (eq < 0)
            continue;
        const QString key = line.left(eq);
        const QString stored = line.mid(eq + 1);
        int found = -1;
        for (int k = 0; k < Settings::keys().size(); ++k) {
            if (Settings::keys()[k].compare(key, cs) == 0) {
                found = k;
                break;
            }
        }
        if (found < 0)
            continue;
        // Passing the stored text's own length makes the result exactly as long as that text, with
        // trailing blanks kept.
        auto value = scrambleSetting(stored, static_cast<int>(stored.size()), 2);
        if (!value) {
            Failure f = value.error();
            f.description += QStringLiteral(": %1, line %2").arg(Settings::keys()[found]).arg(i + 1);
            return std::unexpected(f);
        }
        // A later line with the same key overwrites an earlier one.
        read.setValue(Settings::keys()[found], *value);
    }
    settings = read;
    return SettingsReadResult { false };
}

Status writeSettingsFile(const QString &path, const Settings &settings)
{
    QString text;
    for (const QString &key : Settings::keys()) {
        const QString value = settings.value(key);
        // A value holding the marker character would read back as a different character, and one
        // that Ansi::encode cannot encode cannot be stored. Either case refuses the whole write
        // before anything is written.
        if (value.contains(settingsUnstorableCharacter()) || !Ansi::encode(value))
            return fail(ErrorNumber::InvalidArgument,
                QStringLiteral(
                    "Invalid procedure call or argument (%1 holds a character the settings file cannot store)")
                    .arg(key));
        // A line break in a value would let the rest of it be read back as another key.
        if (std::any_of(
                value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; }))
            return fail(ErrorNumber::InvalidArgument,
                QStringLiteral("Invalid procedure call or argument (%1 holds a control character)").arg(key));
        auto stored = scrambleSetting(value, static_cast<int>(value.size()), 1);
        if (!stored)
            return std::unexpected(stored.error());
        text += key + QLatin1Char('=') + *stored + QStringLiteral("\r\n");
    }
    const auto bytes = Ansi::encode(text);
    if (!bytes)
        return fail(ErrorNumber::InvalidArgument);
    return Ansi::writeAtomically(path, *bytes, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

Status storeRefreshToken(const QString &path, const QString &token)
{
    Settings settings;
    if (auto read = readSettingsFile(path, settings, SettingsProfile::MainWindow); !read)
        return std::unexpected(read.error());
    // Every other value is written back as it was read; a failed read leaves the file unwritten.
    settings.OAuthRenovacao = token;
    return writeSettingsFile(path, settings);
}

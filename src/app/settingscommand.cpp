#include "app/settingscommand.h"

#include "common/texthelpers.h"
#include "config/settingchecks.h"
#include "config/settings.h"
#include "config/settingstable.h"
#include "db/pgconnection.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cstdio>
#include <optional>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

void err(const QString &text)
{
    // Under systemd the journal reads the priority from the prefix: these are errors.
    const char *priority = qEnvironmentVariableIsSet("JOURNAL_STREAM") ? "<3>" : "";
    std::fprintf(stderr, "%stavelmor: %s\n", priority, text.toUtf8().constData());
}

void out(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
}

// On a terminal the secret is typed, not piped: ask for it on standard error and keep it off
// the screen. Echo comes back when the guard ends.
class HiddenTerminalInput {
public:
    explicit HiddenTerminalInput(const QString &key)
    {
        if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        m_hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        // Only now: whatever is typed after the prompt is no longer shown.
        std::fprintf(stderr, "%s: ", key.toUtf8().constData());
        std::fflush(stderr);
    }
    ~HiddenTerminalInput()
    {
        if (m_hidden)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
    HiddenTerminalInput(const HiddenTerminalInput &) = delete;
    HiddenTerminalInput &operator=(const HiddenTerminalInput &) = delete;

private:
    termios m_saved {};
    bool m_hidden = false;
};

// One line of standard input without its line end; nothing at its end.
std::optional<QString> standardInputLine()
{
    std::string line;
    int c = 0;
    while ((c = std::fgetc(stdin)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (c == EOF && line.empty())
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

// What one --set changes: the settings as they will be written and each key's assignment as
// typed, or the exit status of a refusal already told.
struct Assigned {
    Settings settings;
    QHash<QString, QString> entered;
    int refusal = 0;
};

int refuse(const QString &assignment, const QString &why)
{
    err(QStringLiteral("%1 refused, nothing written: %2").arg(assignment, why));
    return 2;
}

Assigned assign(Settings settings, const QStringList &assignments)
{
    Assigned result { std::move(settings), {}, 0 };
    for (const QString &assignment : assignments) {
        const qsizetype eq = assignment.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? assignment : assignment.left(eq);
        QString value = assignment.mid(eq + 1);
        // KEY=- takes the value from a line of standard input, so a secret never stands in the
        // command line (ps, shell history).
        if (eq >= 0 && value == QStringLiteral("-") && findSettingRow(key)) {
            const HiddenTerminalInput hidden(key);
            const std::optional<QString> line = standardInputLine();
            if (!line) {
                err(QStringLiteral("%1: no value on standard input, nothing written").arg(assignment));
                return { {}, {}, 2 };
            }
            value = *line;
        }
        if (eq < 0 || !result.settings.setValue(key, value)) {
            err(QStringLiteral("unknown setting '%1' (expected KEY=VALUE with KEY one of: %2)")
                    .arg(key, Settings::keys().join(QLatin1Char(' '))));
            return { {}, {}, 2 };
        }
        if (const SettingProblem problem = checkSettingValue(key, value); problem.isProblem())
            return { {}, {}, refuse(assignment, problem.message) };
        result.entered.insert(key, assignment);
    }
    return result;
}

// The checks that look at more than one value or outside the file; 0 when none refuses.
int refusalAcrossValues(const QString &path, const Settings &settings, const QHash<QString, QString> &entered)
{
    // A blank folder is refused where it is entered, in the dialog's words.
    for (const SettingProblem &problem : checkRequiredFolders(settings)) {
        QString assignment = entered.value(problem.key);
        if (assignment.isEmpty() && problem.key == QStringLiteral("LocalFila"))
            assignment = entered.value(QStringLiteral("Manual"));
        if (!assignment.isEmpty())
            return refuse(assignment, problem.message);
    }
    if (settings.manualOn()
        && (entered.contains(QStringLiteral("LocalLog")) || entered.contains(QStringLiteral("LocalFila"))
            || entered.contains(QStringLiteral("Manual")))) {
        const QDir base = QFileInfo(path).absoluteDir();
        const auto folder = [&](const QString &setting) {
            return isBlank(setting) ? QString() : QDir::cleanPath(base.absoluteFilePath(setting.trimmed()));
        };
        if (const SettingProblem mixed = checkSeparateFolders(folder(settings.LocalLog), folder(settings.LocalFila));
            mixed.isProblem())
            return refuse(entered.value(QStringLiteral("LocalLog"),
                              entered.value(QStringLiteral("LocalFila"), entered.value(QStringLiteral("Manual")))),
                mixed.message);
    }
    // A CA file the mailer cannot use would hold every send: refused where it is entered.
    if (const SettingProblem problem = checkCaCertificateFile(settings, path);
        problem.isProblem() && entered.contains(problem.key))
        return refuse(entered.value(problem.key), problem.message);
    // A file no pass can use would only fail later, at the start of the service: all that is
    // missing is named at once, so that one --set can give it.
    if (const QStringList missing = missingPassSettings(settings); !missing.isEmpty()) {
        QStringList named;
        for (const QString &key : missing)
            named << (key == QStringLiteral("LocalFila") ? QStringLiteral("LocalFila (Manual=S)") : key);
        err(QStringLiteral("nothing written: every pass needs %1, blank in %2; give %3 in this --set "
                           "(--set KEY=VALUE KEY=VALUE ...)")
                .arg(named.join(QStringLiteral(", ")), path,
                    missing.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
        return 2;
    }
    return 0;
}

} // namespace

int runSetCommand(const QString &path, const QStringList &assignments)
{
    Settings stored;
    if (QFileInfo::exists(path)) {
        auto read = readSettingsFile(path, stored, SettingsProfile::MainWindow);
        if (!read) {
            err(QStringLiteral("cannot read %1: %2 %3")
                    .arg(path)
                    .arg(read.error().number)
                    .arg(read.error().description));
            return 1;
        }
    }
    const Assigned assigned = assign(stored, assignments);
    if (assigned.refusal != 0)
        return assigned.refusal;
    if (const int refusal = refusalAcrossValues(path, assigned.settings, assigned.entered); refusal != 0)
        return refusal;
    const Status written = writeSettingsFile(path, assigned.settings);
    if (!written) {
        err(QStringLiteral("cannot write %1: %2 %3")
                .arg(path)
                .arg(written.error().number)
                .arg(written.error().description));
        return 1;
    }
    return 0;
}

int runShowCommand(const QString &path)
{
    Settings settings;
    auto read = readSettingsFile(path, settings, SettingsProfile::MainWindow);
    if (!read) {
        err(QStringLiteral("cannot read %1: %2 %3").arg(path).arg(read.error().number).arg(read.error().description));
        return 1;
    }
    if (read->empty) {
        err(QStringLiteral("%1: Arquivo inválido (empty file)").arg(path));
        return 1;
    }
    for (const SettingRow &row : settingRows()) {
        const QString value = settings.*row.member;
        const QString shown = row.shown == SettingShown::Secret ? maskedSecret(value)
            : row.shown == SettingShown::ConnectionText         ? maskedConnectionText(value)
                                                                : value;
        out(row.name() + QLatin1Char('=') + shown);
    }
    return 0;
}

QString settingKeysUsage()
{
    constexpr qsizetype kWidth = 86;
    QString text = QStringLiteral("Keys:");
    qsizetype lineStart = 0;
    for (const QString &key : Settings::keys()) {
        if (text.size() - lineStart + 1 + key.size() > kWidth) {
            lineStart = text.size() + 1;
            text += QStringLiteral("\n     ");
        }
        text += QLatin1Char(' ') + key;
    }
    return text + QLatin1Char('\n');
}

/*
 * Runs the setup check once and prints its lines on standard output, either as one compact JSON
 * object or as one text line per check. The exit status comes from hasProblem alone, so warnings
 * still give 0. statusWord and jsonStatus map the same three statuses to the console's Portuguese
 * words and to JSON's English ones, and print writes UTF-8 followed by a newline.
 */
#include "app/checkcommand.h"

#include "common/controlescape.h"
#include "steps/setupcheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

// Problem, and any value outside the enum, falls out of the switch to "ERRO".
QString statusWord(CheckLine::Status status)
{
    switch (status) {
    case CheckLine::Status::Ok:
        return QStringLiteral("ok");
    case CheckLine::Status::Warning:
        return QStringLiteral("aviso");
    case CheckLine::Status::Problem:
        break;
    }
    return QStringLiteral("ERRO");
}

QString jsonStatus(CheckLine::Status status)
{
    switch (status) {
    case CheckLine::Status::Ok:
        return QStringLiteral("ok");
    case CheckLine::Status::Warning:
        return QStringLiteral("warning");
    case CheckLine::Status::Problem:
        break;
    }
    return QStringLiteral("problem");
}

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int runCheckCommand(
    const QString &settingsPath, const QString &programDir, bool json, std::chrono::milliseconds databaseWaitLimit)
{
    SetupCheckInput input;
    input.settingsPath = settingsPath;
    input.programDir = programDir;
    input.databaseWaitLimit = databaseWaitLimit;
    const QList<CheckLine> lines = runSetupCheck(input);
    const bool problem = hasProblem(lines);
    if (json) {
        QJsonArray checks;
        for (const CheckLine &line : lines)
            checks.append(QJsonObject { { QStringLiteral("check"), line.name },
                { QStringLiteral("status"), jsonStatus(line.status) }, { QStringLiteral("text"), line.text } });
        // "ok" is the negation of problem, so it always agrees with the exit status: true pairs
        // with 0.
        print(QString::fromUtf8(
            QJsonDocument(QJsonObject { { QStringLiteral("ok"), !problem }, { QStringLiteral("checks"), checks } })
                .toJson(QJsonDocument::Compact)));
    } else {
        for (const CheckLine &line : lines)
            print(QStringLiteral("%1 %2: %3")
                      .arg(statusWord(line.status).leftJustified(5), line.name, escapeControlCharacters(line.text)));
    }
    return problem ? 1 : 0;
}

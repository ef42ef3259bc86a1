/*
 * Prints everything known of one request file. It loads the settings into a PassConfig and finds
 * the operations log's path in the job state kept in the log folder. Both go to
 * explainRequestFile, whose result prints in this order: the queue states, the operations log
 * lines, each mailer log's verdict with the relay's replies, then the retry deadline when a first
 * failure is known. Every line of output passes through the local print.
 */
#include "app/explaincommand.h"

#include "common/controlescape.h"
#include "queue/filenames.h"
#include "run/passconfig.h"
#include "run/startup.h"
#include "status/jobstate.h"
#include "steps/explainfile.h"

#include <cstdio>

namespace {

void print(const QString &text)
{
    // Unlike the check command's print, the whole line is escaped here, file names and log text
    // included.
    const QByteArray bytes = escapeControlCharacters(text).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

QString when(const QDateTime &at)
{
    return at.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString stateText(const QueuedFileState &file)
{
    switch (file.state) {
    case QueuedFileState::State::Sent:
        return QStringLiteral("enviado (renomeado em %1)").arg(when(file.changed));
    case QueuedFileState::State::Failed:
        return QStringLiteral("falhou (renomeado em %1; tavelmor --requeue o recoloca na fila)")
            .arg(when(file.changed));
    case QueuedFileState::State::Waiting:
        break;
    }
    // Waiting, and any value outside the enum, falls through to "aguardando envio".
    return QStringLiteral("aguardando envio (gravado em %1)").arg(when(file.changed));
}

void printMailerLogs(const FileExplanation &e)
{
    for (const MailerLogAccount &log : e.mailerLogs) {
        // An absent mailer log is reported as already imported and deleted, without a verdict or
        // replies.
        if (!log.present) {
            print(QStringLiteral("Log do programa de envio %1: já importado para LogEmailBl e apagado").arg(log.path));
            continue;
        }
        // The reason is appended after " - " only when it is non-empty.
        print(QStringLiteral("Log do programa de envio %1: %2").arg(log.path, log.verdict)
            + (log.reason.isEmpty() ? QString() : QStringLiteral(" - ") + log.reason));
        for (const QString &reply : log.replies)
            print(QStringLiteral("  ") + reply);
    }
}

} // namespace

int runExplainCommand(const QString &settingsPath, const QString &name)
{
    PassConfig config;
    config.settingsPath = settingsPath;
    const auto loaded = loadSettings(config);
    // A failed load and an empty settings file both exit with 1 and the same message.
    if (!loaded || loaded->emptyFile) {
        std::fprintf(stderr, "tavelmor: cannot read the settings %s\n", settingsPath.toUtf8().constData());
        return 1;
    }
    QString operationsLog;
    // With no log folder or no readable job state, operationsLog stays empty. explainRequestFile
    // still runs, and the not-known message then shows "(nenhum)".
    if (!config.logDir.isEmpty())
        if (const Result<JobState> state = readJobState(jobStateFilePath(config.logDir)); state)
            operationsLog = state->operationsLog;
    const FileExplanation e = explainRequestFile(config, name, operationsLog);
    if (!e.known()) {
        std::fprintf(stderr, "tavelmor: nada se sabe de %s na fila %s nem no log de operações %s\n",
            name.toUtf8().constData(), config.queueDir.toUtf8().constData(),
            (operationsLog.isEmpty() ? QStringLiteral("(nenhum)") : operationsLog).toUtf8().constData());
        return 1;
    }
    for (const QueuedFileState &file : e.files)
        print(shownFileName(file.name) + QStringLiteral(": ") + stateText(file));
    // A file known only from the logs gets a line saying it is not in the queue, and its log lines
    // follow.
    if (e.files.isEmpty())
        print(QStringLiteral("%1: não está na fila %2").arg(name, config.queueDir));
    if (!e.logLines.isEmpty()) {
        print(QStringLiteral("Log de operações %1:").arg(e.operationsLog));
        for (const QString &line : e.logLines)
            print(QStringLiteral("  ") + line);
    }
    printMailerLogs(e);
    // The deadline is printed only when a first failure is valid; the hours shown come from
    // retryHours.
    if (e.firstFailure.isValid())
        print(QStringLiteral("Prazo de reenvio: primeira falha em %1; novas tentativas até %2 (PrazoReenvio %3 h)")
                  .arg(when(e.firstFailure), when(e.retryUntil))
                  .arg(config.settings.retryHours()));
    return 0;
}

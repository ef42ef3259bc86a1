/*
 * Moves failed (.ERR) request files of the queue folder back to waiting. runRequeueCommand loads
 * the settings and gathers the files: every failed file when allFailed is set, plus each named
 * file that findFailedFile finds. It hands each of them to requeueFailedFile and reports the
 * result on standard output and, when the job state names one, in the operations log. A failure on
 * one file sets exit status 1 but does not stop the others.
 */
#include "app/requeuecommand.h"

#include "common/ansi.h"
#include "common/controlescape.h"
#include "common/texthelpers.h"
#include "queue/filenames.h"
#include "queue/requeue.h"
#include "run/passconfig.h"
#include "run/startup.h"
#include "status/jobstate.h"

#include <QDateTime>

#include <cstdio>

namespace {

void print(std::FILE *stream, const QString &text)
{
    // Control characters in a file name reach the terminal escaped; the line end is written on its
    // own.
    const QByteArray bytes = escapeControlCharacters(text).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fputc('\n', stream);
}

} // namespace

int runRequeueCommand(const QString &settingsPath, const QStringList &names, bool allFailed)
{
    PassConfig config;
    config.settingsPath = settingsPath;
    const auto loaded = loadSettings(config);
    if (!loaded || loaded->emptyFile || config.queueDir.isEmpty()) {
        print(stderr,
            QStringLiteral("tavelmor: no queue folder (LocalFila) to requeue in: %1")
                .arg(loaded ? settingsPath : loaded.error().description));
        return 1;
    }
    // The line goes to the operations log the service writes, as its own lines do.
    QString operationsLog;
    // With no log folder, or no job state readable there, operationsLog stays empty and requeued
    // lines go only to standard output.
    if (!config.logDir.isEmpty())
        if (const Result<JobState> state = readJobState(jobStateFilePath(config.logDir)); state)
            operationsLog = state->operationsLog;

    QStringList failed;
    int code = 0;
    if (allFailed) {
        failed = listFailedFiles(config.queueDir);
        if (failed.isEmpty())
            print(stdout, QStringLiteral("Nenhum arquivo com falha (.ERR) na fila %1").arg(config.queueDir));
    }
    for (const QString &name : names) {
        const QString found = findFailedFile(config.queueDir, name);
        if (found.isEmpty()) {
            print(stderr,
                QStringLiteral("tavelmor: %1 não é um arquivo com falha (.ERR) da fila %2").arg(name, config.queueDir));
            code = 1;
        } else if (!failed.contains(found)) {
            failed.append(found);
        }
    }
    for (const QString &name : failed) {
        const Result<Requeued> requeued = requeueFailedFile(config.queueDir, name);
        if (!requeued) {
            print(stderr,
                QStringLiteral("tavelmor: %1 não recolocado na fila: %2")
                    .arg(shownFileName(name), requeued.error().description));
            code = 1;
            continue;
        }
        const QString line = QStringLiteral("Arquivo recolocado na fila: %1  Renomeado para %2")
                                 .arg(shownFileName(requeued->failed), shownFileName(requeued->waiting));
        print(stdout, line);
        if (!operationsLog.isEmpty())
            (void)Ansi::appendLine(
                operationsLog, logTimestamp(QDateTime::currentDateTime()) + escapeControlCharacters(line));
    }
    return code;
}

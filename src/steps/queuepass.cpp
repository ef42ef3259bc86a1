#include "steps/queuepass.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "delivery/deliveryjournal.h"
#include "delivery/retrydeadlines.h"
#include "queue/filenames.h"
#include "queue/queuefiles.h"
#include "queue/queuesnapshot.h"
#include "queue/queuewatch.h"
#include "queue/requestfile.h"
#include "run/databaseavailability.h"
#include "run/operationslog.h"
#include "run/runcontext.h"
#include "steps/activeclaim.h"
#include "steps/sendablefiles.h"
#include "steps/sendmail.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>

#include <optional>

namespace {

// "Erro no arquivo: NAME detail": how the operations log tells of a file that did not go.
void writeFileError(RunContext &ctx, const QString &upperName, const QString &detail)
{
    writeOperationsLog(ctx, QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + detail);
}

// A free name that no longer matches "*.txt", for a file whose proper new name is taken.
QString freeAsideName(const QDir &dir, QString name, bool sent)
{
    const QString ext = sent ? QStringLiteral(".OKK") : QStringLiteral(".ERR");
    if (matchesQueuePattern(name))
        name += ext;
    if (!queueFileExists(dir.path(), name))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = stem + QLatin1Char('.') + QString::number(n) + suffix;
        if (!queueFileExists(dir.path(), candidate))
            return candidate;
    }
}

// Renames the handled file out of the queue; returns false when it could not leave it.
bool finish(RunContext &ctx, const QDir &dir, const QString &listedName, const QString &upperName, bool sent)
{
    QString target = finishedName(listedName, sent);
    const QString properName = target;
    const bool stillQueued = matchesQueuePattern(target);
    const bool proper = !stillQueued && !queueFileExists(dir.path(), target);
    if (!proper)
        target = freeAsideName(dir, target, sent);
    if (!renameQueueFile(dir.path(), listedName, target)) {
        writeFileError(ctx, upperName, QStringLiteral("não pôde ser renomeado para ") + shownFileName(target));
        return false;
    }
    if (!proper)
        writeOperationsLog(ctx,
            QStringLiteral("Arquivo ") + upperName + QStringLiteral(" separado como ")
                + QDir::toNativeSeparators(dir.filePath(shownFileName(target))) + QStringLiteral(" (o nome ")
                + shownFileName(properName)
                + (stillQueued ? QStringLiteral(" ainda termina em .txt e o arquivo seria enviado de novo)")
                               : QStringLiteral(" já estava em uso)")));
    return true;
}

// The journal's record of a queue file: its name as listed and what it was when sent.
QJsonObject journalItem(const QString &listedName, const QString &identity)
{
    return { { QStringLiteral("name"), listedName }, { QStringLiteral("identity"), identity } };
}

// Files the journal holds as sent but not renamed yet: renamed now when they can be, and
// never sent again. Returns the names still waiting for their rename.
QSet<QString> finishSentFiles(RunContext &ctx, const QDir &dir)
{
    QSet<QString> stillSent;
    DeliveryJournal &journal = ctx.journal();
    for (const JournalEntry &entry : journal.unfinished(QString::fromLatin1(DeliveryJournal::kQueueFile))) {
        if (entry.state != JournalEntry::State::Sent)
            continue;
        const QString name = entry.item.value(QStringLiteral("name")).toString();
        const QString identity = name.isEmpty() ? QString() : queueFileIdentity(dir.path(), name);
        if (identity.isEmpty() || identity != entry.item.value(QStringLiteral("identity")).toString()) {
            // Renamed or replaced since: nothing left to finish.
            (void)journal.recordFinished(entry.id);
            continue;
        }
        const QString upperName = name.toUpper();
        if (finish(ctx, dir, name, upperName, true)) {
            writeOperationsLog(ctx,
                QStringLiteral("Arquivo enviado com sucesso: ") + upperName + QStringLiteral("  Renomeado para .OKK"));
            (void)journal.recordFinished(entry.id);
            (void)ctx.retryDeadlines().forget(name);
        } else {
            stillSent.insert(name);
        }
    }
    return stillSent;
}

// After a temporary failure: true when the file waits for a later pass, false when its time
// to wait is over (or none is allowed) and it is failed for good.
bool deferAfterTemporaryFailure(
    RunContext &ctx, const QString &listedName, const QString &upperName, const SendOutcome &outcome)
{
    const int hours = ctx.config.settings.retryHours();
    if (hours <= 0)
        return false;
    RetryDeadlines &deadlines = ctx.retryDeadlines();
    const QDateTime now = ctx.now();
    QDateTime first = deadlines.firstFailure(listedName);
    if (!first.isValid()) {
        first = now;
        // Kept in memory all the same: the file still waits, only a restart would start its time anew.
        if (const Status noted = deadlines.noteFailure(listedName, now); !noted)
            writeOperationsLog(ctx,
                QStringLiteral("Prazo de reenvio não gravado: ") + upperName + QLatin1Char(' ')
                    + numberAndDescription(noted.error()));
    }
    const QDateTime until = first.addSecs(qint64(hours) * 3600);
    if (now >= until) {
        writeFileError(ctx, upperName,
            sendFailureDetail(ctx, outcome)
                + QStringLiteral(" - prazo de reenvio de %1 h esgotado - Renomeado para .ERR").arg(hours));
        return false;
    }
    writeOperationsLog(ctx,
        QStringLiteral("Envio adiado: ") + upperName + QLatin1Char(' ') + sendFailureDetail(ctx, outcome)
            + QStringLiteral(" - nova tentativa na próxima passagem, até ") + logTimestamp(until));
    return true;
}

// A file whose connection the server closed twice while it was in hand.
struct DroppedFile {
    QString listedName;
    QString upperName;
    QString identity;
};

// One pass through the queue: what it passes over and what it reports.
struct QueueRun {
    RunContext &ctx;
    QDir dir;
    QSet<QString> passedOver; // listed files this pass does not take
    StepReport report;
    // Dropped twice before the relay took any other message in this pass: theirs is the
    // failure once it takes one.
    QList<DroppedFile> dropped;
};

// The first listed file the pass has not passed over; empty when none is left.
QString nextFile(QueueWatch &waiting, const QSet<QString> &passedOver)
{
    for (const QString &name : waiting.files()) {
        if (!passedOver.contains(name))
            return name;
    }
    return {};
}

// The file's bytes when it can be sent now; otherwise it is passed over for this pass.
std::optional<QByteArray> takeFile(QueueRun &run, const QString &listedName, const QString &upperName)
{
    RunContext &ctx = run.ctx;
    const Result<QByteArray> bytes
        = readQueueFile(ctx.config.queueDir, listedName, ctx.config.settings.maxMessageBytes());
    if (!bytes && bytes.error().source == refusedQueueFileSource()) {
        writeFileError(ctx, upperName, bytes.error().description + QStringLiteral(" - Renomeado para .ERR"));
        if (finish(ctx, run.dir, listedName, upperName, false))
            ++run.report.counts.failed;
        else
            run.passedOver.insert(listedName);
        return std::nullopt;
    }
    if (!bytes) {
        writeFileError(ctx, upperName, numberAndDescription(bytes.error()));
        // Not the file's fault for good: whoever wrote it (an umask, another user) has to act.
        if (const QString why = queueFileUnreadableReason(ctx.config.queueDir, listedName); !why.isEmpty())
            run.report.unreadable.append({ listedName, why });
        run.passedOver.insert(listedName);
        ctx.refreshFileLists();
        return std::nullopt;
    }
    // A file that cannot leave the queue afterwards would be sent again by every pass.
    if (!QFileInfo(ctx.config.queueDir).isWritable()) {
        writeFileError(ctx, upperName,
            QStringLiteral("não enviado: sem permissão para renomear em ") + QDir::toNativeSeparators(ctx.config.queueDir));
        run.passedOver.insert(listedName);
        return std::nullopt;
    }
    return *bytes;
}

// What became of one file's send.
struct FileSend {
    bool sent = false;
    bool deferred = false; // waits for a later pass
    bool droppedTwice = false; // the server closed the connection during it, twice
    bool untried = false; // nothing reached the relay: the file is exactly as it was
    QString reason;
    qint64 journalId = 0;
};

// A send that failed: failed for good, or left for a later pass after a temporary failure.
void settleFailedSend(
    QueueRun &run, const QString &listedName, const QString &upperName, const SendOutcome &outcome, FileSend &file)
{
    RunContext &ctx = run.ctx;
    if (outcome.isHeld()) {
        // Not the message's fault: it keeps its name and its retry time is not started.
        noteRelayHeld(ctx, outcome, run.report);
        file.deferred = true;
        return;
    }
    if (outcome.droppedInMessage()) {
        // Its verdict waits for the relay to take another message; its retry time is not started.
        file.droppedTwice = true;
        file.deferred = true;
        return;
    }
    if (outcome.throttled())
        noteThrottled(ctx, outcome);
    if (!outcome.isTemporary()) {
        writeFileError(ctx, upperName, sendFailureDetail(ctx, outcome));
        return;
    }
    if (outcome.serverUnreachable())
        noteRelayUnreachable(ctx, outcome, run.report);
    file.deferred = deferAfterTemporaryFailure(ctx, listedName, upperName, outcome);
    if (!file.deferred && ctx.config.settings.retryHours() <= 0)
        writeFileError(ctx, upperName, sendFailureDetail(ctx, outcome));
}

FileSend sendFile(QueueRun &run, const QString &listedName, const QString &upperName, const QString &identity,
    const QByteArray &bytes)
{
    RunContext &ctx = run.ctx;
    RequestReading reading = readRequestText(Ansi::decode(bytes), ctx.config.queueDir, sendableFileRules(ctx.config));
    for (const QString &ignored : reading.ignoredLines)
        writeOperationsLog(ctx, QStringLiteral("Arquivo ") + upperName + QStringLiteral(": ") + ignored);
    FileSend file;
    if (reading.refused) {
        file.reason = reading.reason;
        writeFileError(ctx, upperName, reading.reason + QStringLiteral(" - Renomeado para .ERR"));
        return file;
    }
    reading.request.sequence = ctx.pass.passCounter;
    if (!awaitSendTurn(ctx)) {
        file.deferred = true;
        file.untried = true;
        return file;
    }
    const JournaledSend send = sendJournaled(ctx, reading.request,
        { QString::fromLatin1(DeliveryJournal::kQueueFile), journalItem(listedName, identity) });
    file.journalId = send.journalId;
    file.sent = send.outcome.accepted();
    file.reason = sendOutcomeText(ctx, send.outcome);
    if (file.sent)
        writeOperationsLog(
            ctx, QStringLiteral("Arquivo enviado com sucesso: ") + upperName + QStringLiteral("  Renomeado para .OKK"));
    else
        settleFailedSend(run, listedName, upperName, send.outcome, file);
    return file;
}

// Renames a file that was sent or failed for good out of the queue, and counts it.
void finishFile(
    QueueRun &run, const QString &listedName, const QString &upperName, const QString &identity, const FileSend &file)
{
    RunContext &ctx = run.ctx;
    ++(file.sent ? run.report.counts.sent : run.report.counts.failed);
    if (file.sent)
        run.report.lastAccepted = ctx.now();
    ctx.messageSettled(MessageKind::QueueFile, upperName, file.sent, file.reason);
    if (finish(ctx, run.dir, listedName, upperName, file.sent)) {
        if (file.journalId != 0 && file.sent)
            (void)ctx.journal().recordFinished(file.journalId);
        (void)ctx.retryDeadlines().forget(listedName);
    } else {
        if (file.sent)
            ctx.session.noteSentButNotRenamed(identity);
        run.passedOver.insert(listedName);
    }
}

// The relay takes other messages but closes the connection on this one, every time: the
// message's own failure (an address or content the relay cannot stand).
void failDroppedFile(QueueRun &run, const DroppedFile &dropped)
{
    FileSend file;
    file.reason = QStringLiteral("o servidor encerrou a conexão durante esta mensagem");
    writeFileError(run.ctx, dropped.upperName,
        file.reason + QStringLiteral(" (duas vezes, e aceita as outras) - Renomeado para .ERR"));
    run.report.noteMessageError(run.ctx.now(), dropped.upperName, file.reason);
    finishFile(run, dropped.listedName, dropped.upperName, dropped.identity, file);
}

// The age alarm's measure: only the files still listed are looked at, never the whole folder.
QDateTime oldestWritten(const QString &dir, const QStringList &names)
{
    QDateTime oldest;
    for (const QString &name : names) {
        const QDateTime written = queueFileModified(dir, name);
        if (written.isValid() && (!oldest.isValid() || written < oldest))
            oldest = written;
    }
    return oldest;
}

// On PostgreSQL nothing is sent without the database's active lock: a database that did not
// answer for it kept the queue waiting, and the step failed for it, with the driver's reason.
void noteNoActiveLock(RunContext &ctx, StepReport &report)
{
    const ActiveLock &lock = ctx.session.activeLock();
    if (ctx.pass.lockLost || !lock.isCoordinated() || lock.isHeld() || report.counts.waiting == 0)
        return;
    const StepReport unavailable
        = databaseNotOpenReport(ctx, QStringLiteral("arquivos da fila aguardam a trava de instância ativa"));
    report.fail(StepFailureKind::Database, unavailable.failure->text);
    if (report.failure->text == unavailable.failure->text)
        report.failure->detail = unavailable.failure->detail;
}

} // namespace

StepReport runQueuePass(RunContext &ctx)
{
    QueueRun run { ctx, QDir(ctx.config.queueDir), {}, {} };
    // Files the journal says were sent are renamed, never sent again.
    run.passedOver = finishSentFiles(ctx, run.dir);
    // The list is looked at again after every file: files that arrive meanwhile join in name order.
    QueueWatch waiting(ctx.config.queueDir);
    {
        const QStringList &listed = waiting.files();
        (void)ctx.retryDeadlines().keepOnly(QSet<QString>(listed.cbegin(), listed.cend()));
    }
    ctx.pass.pacedWaitMs = 0;
    while (!ctx.stopRequested() && ctx.relayUsable() && confirmActive(ctx)) {
        ctx.beat();
        const QString listedName = nextFile(waiting, run.passedOver);
        if (listedName.isEmpty())
            break;
        ++ctx.pass.passCounter;
        // Bytes of a name that are not UTF-8 are shown as the code page they likely come from.
        const QString upperName = shownFileName(listedName).toUpper();
        const QString identity = queueFileIdentity(ctx.config.queueDir, listedName);
        if (ctx.session.wasSentButNotRenamed(identity)) {
            run.passedOver.insert(listedName);
            continue;
        }
        const std::optional<QByteArray> bytes = takeFile(run, listedName, upperName);
        if (!bytes)
            continue;
        const FileSend file = sendFile(run, listedName, upperName, identity, *bytes);
        if (file.sent)
            run.report.lastError.reset();
        else if (!file.untried)
            run.report.noteMessageError(ctx.now(), upperName, file.reason);
        if (file.droppedTwice)
            run.dropped.append({ listedName, upperName, identity });
        if (file.sent || (file.droppedTwice && run.report.counts.sent > 0)) {
            for (const DroppedFile &dropped : std::as_const(run.dropped))
                failDroppedFile(run, dropped);
            run.dropped.clear();
        }
        // LimiteEnvio's turn did not come within this step's share of the pass.
        if (file.untried)
            break;
        if (file.deferred)
            run.passedOver.insert(listedName);
        else
            finishFile(run, listedName, upperName, identity, file);
        ctx.refreshFileLists();
    }
    // What is still listed waits for a later pass: a temporary failure, a relay away, a stop.
    run.report.counts.waiting = waiting.files().size();
    run.report.oldestWaiting = oldestWritten(ctx.config.queueDir, waiting.files());
    noteNoActiveLock(ctx, run.report);
    return run.report;
}

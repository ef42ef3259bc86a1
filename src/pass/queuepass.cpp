#include "pass/queuepass.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "pass/deliveryjournal.h"
#include "pass/operationslog.h"
#include "pass/retrydeadlines.h"
#include "pass/runcontext.h"
#include "pass/sendablefiles.h"
#include "pass/sendmail.h"
#include "queue/filenames.h"
#include "queue/queuefiles.h"
#include "queue/queuewatch.h"
#include "queue/requestfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>

namespace {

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
        writeOperationsLog(ctx,
            QStringLiteral("Erro no arquivo: ") + upperName + QStringLiteral(" não pôde ser renomeado para ")
                + shownFileName(target));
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
    const int hours = ctx.settings.retryHours();
    if (hours <= 0)
        return false;
    RetryDeadlines &deadlines = ctx.retryDeadlines();
    const QDateTime now = ctx.now();
    QDateTime first = deadlines.firstFailure(listedName);
    if (!first.isValid()) {
        first = now;
        (void)deadlines.noteFailure(listedName, now);
    }
    const QDateTime until = first.addSecs(qint64(hours) * 3600);
    if (now >= until) {
        writeOperationsLog(ctx,
            QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + sendFailureDetail(outcome)
                + QStringLiteral(" - prazo de reenvio de %1 h esgotado - Renomeado para .ERR").arg(hours));
        return false;
    }
    writeOperationsLog(ctx,
        QStringLiteral("Envio adiado: ") + upperName + QLatin1Char(' ') + sendFailureDetail(outcome)
            + QStringLiteral(" - nova tentativa na próxima passagem, até ") + logTimestamp(until));
    return true;
}

} // namespace

void runQueuePass(RunContext &ctx)
{
    const QDir dir(ctx.queueDir);
    // Files the journal says were sent are renamed, never sent again.
    QSet<QString> passedOver = finishSentFiles(ctx, dir); // listed files this pass does not take
    // The list is looked at again after every file: files that arrive meanwhile join in name order.
    QueueWatch waiting(ctx.queueDir);
    {
        const QStringList &listed = waiting.files();
        (void)ctx.retryDeadlines().keepOnly(QSet<QString>(listed.cbegin(), listed.cend()));
    }
    while (!ctx.stopRequested() && !ctx.serverUnreachable) {
        QString listedName;
        for (const QString &name : waiting.files()) {
            if (!passedOver.contains(name)) {
                listedName = name;
                break;
            }
        }
        if (listedName.isEmpty())
            break;

        ++ctx.passCounter;
        // Bytes of a name that are not UTF-8 are shown as the code page they likely come from.
        const QString upperName = shownFileName(listedName).toUpper();
        const QString identity = queueFileIdentity(ctx.queueDir, listedName);

        if (ctx.sentButNotRenamed.contains(identity)) {
            passedOver.insert(listedName);
            continue;
        }
        const Result<QByteArray> bytes = readQueueFile(ctx.queueDir, listedName);
        if (!bytes) {
            writeOperationsLog(ctx,
                QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ')
                    + numberAndDescription(bytes.error()));
            passedOver.insert(listedName);
            ctx.ui().refreshFileLists();
            continue;
        }
        // A file that cannot leave the queue afterwards would be sent again by every pass.
        if (!QFileInfo(ctx.queueDir).isWritable()) {
            writeOperationsLog(ctx,
                QStringLiteral("Erro no arquivo: ") + upperName
                    + QStringLiteral(" não enviado: sem permissão para renomear em ")
                    + QDir::toNativeSeparators(ctx.queueDir));
            passedOver.insert(listedName);
            continue;
        }

        RequestReading reading = readRequestText(Ansi::decode(*bytes), ctx.queueDir, sendableFileRules(ctx));
        bool sent = false;
        QString reason;
        qint64 journalId = 0;
        if (reading.refused) {
            reason = reading.reason;
            writeOperationsLog(ctx,
                QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + reading.reason
                    + QStringLiteral(" - Renomeado para .ERR"));
        } else {
            reading.request.sequence = ctx.passCounter;
            const JournaledSend send = sendJournaled(ctx, reading.request,
                { QString::fromLatin1(DeliveryJournal::kQueueFile), journalItem(listedName, identity) });
            const SendOutcome &outcome = send.outcome;
            journalId = send.journalId;
            sent = outcome.accepted;
            reason = outcome.reason;
            if (sent) {
                writeOperationsLog(ctx,
                    QStringLiteral("Arquivo enviado com sucesso: ") + upperName
                        + QStringLiteral("  Renomeado para .OKK"));
            } else if (outcome.isTemporary()) {
                if (outcome.serverUnreachable) {
                    ctx.serverUnreachable = true;
                    writeOperationsLog(ctx,
                        QStringLiteral("Servidor de envio inacessível ou sem resposta: os demais envios desta "
                                       "passagem aguardam a próxima"));
                }
                if (deferAfterTemporaryFailure(ctx, listedName, upperName, outcome)) {
                    passedOver.insert(listedName);
                    ctx.ui().refreshFileLists();
                    continue;
                }
                if (ctx.settings.retryHours() <= 0)
                    writeOperationsLog(ctx,
                        QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ')
                            + sendFailureDetail(outcome));
            } else {
                writeOperationsLog(ctx,
                    QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + sendFailureDetail(outcome));
            }
        }
        ctx.ui().messageSettled(WindowPort::MessageKind::QueueFile, upperName, sent, reason);
        if (finish(ctx, dir, listedName, upperName, sent)) {
            if (journalId != 0 && sent)
                (void)ctx.journal().recordFinished(journalId);
            (void)ctx.retryDeadlines().forget(listedName);
        } else {
            if (sent)
                ctx.sentButNotRenamed.insert(identity);
            passedOver.insert(listedName);
        }
        ctx.ui().refreshFileLists();
    }
}

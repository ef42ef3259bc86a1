#include "steps/activeclaim.h"

#include "delivery/deliveryjournal.h"
#include "delivery/journalsettle.h"
#include "instance/standbynote.h"
#include "run/operationslog.h"
#include "run/runcontext.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QSysInfo>

namespace {

LockPlace lockPlace(const PassConfig &config)
{
    return { QFileInfo(config.settingsPath).absolutePath(), config.logDir, config.queueDir, config.databaseWaitLimit };
}

QList<qint64> unfinishedIds(RunContext &ctx)
{
    QList<qint64> ids;
    for (const JournalEntry &entry : ctx.journal().unfinished())
        ids.append(entry.id);
    return ids;
}

// True when the journal held sends this instance did not know of.
bool takeOver(RunContext &ctx)
{
    const QList<qint64> known = unfinishedIds(ctx);
    ctx.session.reloadFolderState();
    const bool foundOthers = unfinishedIds(ctx) != known;
    ctx.session.forgetStandby();
    removeStandbyNote(ctx.config.logDir);
    (void)writeOperationsLog(ctx,
        QStringLiteral("Instância ativa: %1 pid %2")
            .arg(QSysInfo::machineHostName())
            .arg(QCoreApplication::applicationPid()));
    for (const QString &note : ctx.session.activeLock().takeFolderNotes())
        (void)writeOperationsLog(ctx, note);
    settleInterruptedSends(ctx);
    return foundOthers;
}

void wait(RunContext &ctx)
{
    ctx.pass.lockLost = true;
    const QString &text = ctx.session.activeLock().waitingText();
    // Told in the log when it changes, not at every pass.
    if (ctx.session.standbyChanged(text))
        (void)writeOperationsLog(ctx, text);
    // The note first: whoever reads the line may ask --status at once, which reads the note.
    (void)writeStandbyNote(ctx.config.logDir, text, ctx.now(), ctx.config.passIntervalMs);
    ctx.showStatus(text);
}

void lose(RunContext &ctx)
{
    ctx.pass.lockLost = true;
    const QString text = QStringLiteral("Trava de instância ativa perdida: nada mais é enviado até a próxima passagem");
    ctx.showStatus(text);
    (void)writeOperationsLog(ctx, text);
}

} // namespace

Activity claimActivity(RunContext &ctx)
{
    switch (ctx.session.activeLock().claim(ctx.config.settings, lockPlace(ctx.config), ctx.now())) {
    case ActiveLock::Claim::Alone:
    case ActiveLock::Claim::Active:
        return Activity::Active;
    case ActiveLock::Claim::TookOver:
        (void)takeOver(ctx);
        return Activity::Active;
    case ActiveLock::Claim::Standby:
        wait(ctx);
        return Activity::Standby;
    case ActiveLock::Claim::Unknown:
        break;
    }
    return Activity::Unknown;
}

bool confirmActive(RunContext &ctx)
{
    if (ctx.pass.lockLost)
        return false;
    ActiveLock &lock = ctx.session.activeLock();
    if (!lock.isCoordinated())
        return true;
    if (lock.isHeld()) {
        if (lock.stillHeld())
            return true;
        lose(ctx);
        return false;
    }
    switch (lock.claim(ctx.config.settings, lockPlace(ctx.config), ctx.now())) {
    case ActiveLock::Claim::TookOver:
        // Sends of the instance before, met in the middle of a step that has chosen its work
        // already: the step stops, and the next pass starts from them.
        return !takeOver(ctx);
    case ActiveLock::Claim::Standby:
        wait(ctx);
        return false;
    default:
        return false;
    }
}

void settleInterruptedSends(RunContext &ctx)
{
    settleInterruptedSends(ctx.journal(),
        { [&ctx](const QString &text) { ctx.showStatus(text); },
            [&ctx](const QString &text) { (void)writeOperationsLog(ctx, text); } });
}

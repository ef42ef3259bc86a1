#include "pass/queuepass.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "pass/operationslog.h"
#include "pass/runcontext.h"
#include "pass/sendmail.h"
#include "queue/queuefiles.h"
#include "queue/requestfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

QString identity(const QFileInfo &info)
{
    return info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// A free name that no longer matches "*.txt", for a file whose proper new name is taken.
QString freeAsideName(const QDir &dir, QString name, bool sent)
{
    const QString ext = sent ? QStringLiteral(".OKK") : QStringLiteral(".ERR");
    if (matchesQueuePattern(name))
        name += ext;
    if (!dir.exists(name))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = stem + QLatin1Char('.') + QString::number(n) + suffix;
        if (!dir.exists(candidate))
            return candidate;
    }
}

// Renames the handled file out of the queue; returns false when it could not leave it.
bool finish(RunContext &ctx, const QDir &dir, const QString &listedName, const QString &upperName, bool sent)
{
    QString target = finishedName(listedName, sent);
    const QString properName = target;
    const bool stillQueued = matchesQueuePattern(target);
    const bool proper = !stillQueued && !dir.exists(target);
    if (!proper)
        target = freeAsideName(dir, target, sent);
    if (!QFile::rename(dir.filePath(listedName), dir.filePath(target))) {
        writeOperationsLog(ctx,
            QStringLiteral("Erro no arquivo: ") + upperName + QStringLiteral(" não pôde ser renomeado para ") + target);
        return false;
    }
    if (!proper)
        writeOperationsLog(ctx,
            QStringLiteral("Arquivo ") + upperName + QStringLiteral(" separado como ")
                + QDir::toNativeSeparators(dir.filePath(target)) + QStringLiteral(" (o nome ") + properName
                + (stillQueued ? QStringLiteral(" ainda termina em .txt e o arquivo seria enviado de novo)")
                               : QStringLiteral(" já estava em uso)")));
    return true;
}

} // namespace

void runQueuePass(RunContext &ctx)
{
    const QDir dir(ctx.queueDir);
    QSet<QString> passedOver; // listed files this pass could not take; they wait for the next
    while (!ctx.stopRequested()) {
        QString listedName;
        for (const QString &name : listQueueFiles(ctx.queueDir)) {
            if (!passedOver.contains(name)) {
                listedName = name;
                break;
            }
        }
        if (listedName.isEmpty())
            break;

        ++ctx.passCounter;
        const QString upperName = listedName.toUpper();
        const QString path = dir.filePath(listedName);
        const QFileInfo info(path);

        if (ctx.sentButNotRenamed.contains(identity(info))) {
            passedOver.insert(listedName);
            continue;
        }
        auto text = Ansi::readText(path);
        if (!text) {
            writeOperationsLog(ctx,
                QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ')
                    + numberAndDescription(text.error()));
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

        RequestReading reading = readRequestText(*text, ctx.queueDir);
        bool sent = false;
        QString reason;
        if (reading.refused) {
            reason = reading.reason;
            writeOperationsLog(ctx,
                QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + reading.reason
                    + QStringLiteral(" - Renomeado para .ERR"));
        } else {
            reading.request.sequence = ctx.passCounter;
            const SendOutcome outcome = sendMail(ctx, reading.request);
            sent = outcome.accepted;
            reason = outcome.reason;
            if (sent)
                writeOperationsLog(ctx,
                    QStringLiteral("Arquivo enviado com sucesso: ") + upperName
                        + QStringLiteral("  Renomeado para .OKK"));
            else
                writeOperationsLog(ctx,
                    QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + sendFailureDetail(outcome));
        }
        ctx.ui().messageSettled(WindowPort::MessageKind::QueueFile, upperName, sent, reason);
        if (!finish(ctx, dir, listedName, upperName, sent)) {
            if (sent)
                ctx.sentButNotRenamed.insert(identity(info));
            passedOver.insert(listedName);
        }
        ctx.ui().refreshFileLists();
    }
}

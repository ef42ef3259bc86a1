/*
 * Works through the queue directory one request file at a time: each round lists it again, takes
 * the first name not yet passed over, reads and parses the file, sends it and renames it .OKK or
 * .ERR so the next listing no longer shows it. Files that cannot be read, that cannot be renamed
 * afterwards, or that were already sent but stayed in the queue are passed over for the rest of
 * the pass. A sent file that stays in the queue is remembered by its identity for the whole run.
 */
#include "queue/queuepass.h"

#include "common/ansi.h"
#include "common/operationslog.h"
#include "common/runcontext.h"
#include "common/texthelpers.h"
#include "mailer/enviaremail.h"
#include "queue/requestfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include <dirent.h>

namespace {

// Files sent in this run that could not be renamed afterwards: never sent again, whatever
// the queue directory shows later.
QSet<QString> &sentButNotRenamed()
{
    // Static, so it outlives each pass: a later QueuePass call in the same process still skips
    // these files.
    static QSet<QString> set;
    return set;
}

QString identity(const QFileInfo &info)
{
    // Path, size and modification time in milliseconds, joined by '|': a file whose size or
    // modification time changes gets a new identity and is no longer skipped.
    return info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

bool matchesQueuePattern(const QString &name)
{
    return name.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive);
}

// A free name that no longer matches "*.txt", for a file whose proper new name is taken.
QString freeAsideName(const QDir &dir, QString name, bool sent)
{
    const QString ext = sent ? QStringLiteral(".OKK") : QStringLiteral(".ERR");
    // Only a name that still ends in .txt gets the extension added, e.g. "A.OKK.TXT" becomes
    // "A.OKK.TXT.OKK"; a name already out of the pattern is kept and only numbered.
    if (matchesQueuePattern(name))
        name += ext;
    if (!dir.exists(name))
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString suffix = dot > 0 ? name.mid(dot) : QString();
    // Numbers go before the last extension, counting from 2 until a name is free: if
    // "A.OKK.TXT.OKK" is taken, this gives "A.OKK.TXT.2.OKK". With no dot past the first
    // character, the number is appended at the end.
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
    // The proper name is used only when it leaves the pattern and is free; a .txt target would be
    // listed and sent again.
    const bool proper = !stillQueued && !dir.exists(target);
    if (!proper)
        target = freeAsideName(dir, target, sent);
    // On failure this is logged and returns false, so the caller keeps the file out of the rest of
    // this pass.
    if (!QFile::rename(dir.filePath(listedName), dir.filePath(target))) {
        writeOperationsLog(ctx,
            QStringLiteral("Erro no arquivo: ") + upperName + QStringLiteral(" não pôde ser renomeado para ") + target);
        return false;
    }
    // The aside name is logged with its reason, so the file can be found under its unusual name.
    if (!proper)
        writeOperationsLog(ctx,
            QStringLiteral("Arquivo ") + upperName + QStringLiteral(" separado como ")
                + QDir::toNativeSeparators(dir.filePath(target)) + QStringLiteral(" (o nome ") + properName
                + (stillQueued ? QStringLiteral(" ainda termina em .txt e o arquivo seria enviado de novo)")
                               : QStringLiteral(" já estava em uso)")));
    return true;
}

} // namespace

QStringList listQueueFiles(const QString &dir)
{
    // The pass lists the directory again after every file, and finished files stay in it:
    // a plain readdir keeps that cheap where a QDir listing would stat every entry.
    QStringList names;
    // A directory that cannot be opened yields an empty list, which ends a pass at once.
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent *entry = ::readdir(d)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(QLatin1Char('.')) || !matchesQueuePattern(name))
            continue;
        bool regular = entry->d_type == DT_REG;
        // Where readdir gives no type, or the entry is a link, QFileInfo decides; it follows
        // links, so a link to a regular file is listed.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK)
            regular = QFileInfo(QDir(dir).filePath(name)).isFile();
        if (regular)
            names.append(name);
    }
    ::closedir(d);
    // Case-insensitive order, with ties broken by exact comparison so that names differing only in
    // case keep a fixed order, e.g. "A.txt" before "a.txt".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

QString finishedName(const QString &listedName, bool sent)
{
    QString name = listedName.toUpper();
    // Only the first ".TXT" is replaced: "a.txt.txt" becomes "A.OKK.TXT", still a queue name,
    // which finish then sets aside.
    const qsizetype at = name.indexOf(QStringLiteral(".TXT"));
    if (at >= 0)
        name.replace(at, 4, sent ? QStringLiteral(".OKK") : QStringLiteral(".ERR"));
    return name;
}

void QueuePass(RunContext &ctx)
{
    const QDir dir(ctx.queueDir);
    QSet<QString> passedOver; // listed files this pass could not take; they wait for the next
    // Each round either renames the taken file out of the pattern or adds it to passedOver, so the
    // loop ends once no listed name is left untried.
    while (!ctx.stopRequested) {
        QString listedName;
        for (const QString &name : listQueueFiles(ctx.queueDir)) {
            if (!passedOver.contains(name)) {
                listedName = name;
                break;
            }
        }
        if (listedName.isEmpty())
            break;

        // Cleared so that a failed send logs only its own detail, not the previous file's.
        ctx.sendErrorDetail.clear();
        // Counts every file taken, skipped ones included; its value numbers the request that is
        // sent.
        ++ctx.passCounter;
        const QString upperName = listedName.toUpper();
        const QString path = dir.filePath(listedName);
        const QFileInfo info(path);

        // A file sent earlier in this run that stayed under its queue name is not sent twice.
        if (sentButNotRenamed().contains(identity(info))) {
            passedOver.insert(listedName);
            continue;
        }
        auto text = Ansi::readText(path);
        if (!text) {
            writeOperationsLog(ctx,
                QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ')
                    + numberAndDescription(text.error()));
            passedOver.insert(listedName);
            if (ctx.window)
                ctx.window->refreshFileLists();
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
        // A refused request is never sent and is renamed .ERR, like a failed send.
        if (reading.refused) {
            writeOperationsLog(ctx,
                QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + reading.reason
                    + QStringLiteral(" - Renomeado para .ERR"));
        } else {
            reading.request.Sequence = ctx.passCounter;
            sent = EnviarEmail(reading.request, ctx);
            if (sent)
                writeOperationsLog(ctx,
                    QStringLiteral("Arquivo enviado com sucesso: ") + upperName
                        + QStringLiteral("  Renomeado para .OKK"));
            else
                writeOperationsLog(
                    ctx, QStringLiteral("Erro no arquivo: ") + upperName + QLatin1Char(' ') + ctx.sendErrorDetail);
        }
        // Only a sent file goes into the run-wide set; an unsent one that stays is tried again by
        // a later pass.
        if (!finish(ctx, dir, listedName, upperName, sent)) {
            if (sent)
                sentButNotRenamed().insert(identity(info));
            passedOver.insert(listedName);
        }
        if (ctx.window)
            ctx.window->refreshFileLists();
    }
}

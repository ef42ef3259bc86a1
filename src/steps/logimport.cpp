#include "steps/logimport.h"

#include "common/ansi.h"
#include "common/texthelpers.h"
#include "db/logemailsql.h"
#include "db/session.h"
#include "delivery/deliveryjournal.h"
#include "mailer/mailerlog.h"
#include "run/databaseavailability.h"
#include "run/runcontext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// A mailer outlives Tavelmor by 30 seconds at most and a send is given up after its
// time-out, so a log left without "End of Session" this long is never finished: it is
// imported as it is, instead of being passed over by every pass.
constexpr qint64 kAbandonedLogSecs = 30 * 60;

bool isAbandoned(const QString &path, const QDateTime &now)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    return modified.isValid() && modified.secsTo(now) > kAbandonedLogSecs;
}

void refreshLists(RunContext &ctx)
{
    ctx.refreshFileLists();
}

// The listed name in upper case with ".BOK" for ".TM1"; renamed by the name as listed.
void setAside(RunContext &ctx, const QDir &dir, const QString &listedName)
{
    QString newName = listedName.toUpper();
    newName.chop(4);
    newName += QStringLiteral(".BOK");
    (void)QFile::rename(dir.filePath(listedName), dir.filePath(newName)); // file errors are passed over
    refreshLists(ctx);
}

// Rows a statement takes at most: SQLite's older builds bind no more than 999 values.
constexpr qsizetype kRowsPerInsert = 100;

// A log's lines, each row as logLineInsert binds it: a few statements of many rows where the
// server takes them (one round trip for a whole log), else one prepared statement run per line.
Result<qint64> insertLines(
    DatabaseSession &db, const QDateTime &logTime, const QString &oneRowSql, const QList<QVariantList> &rows)
{
    if (!db.dialect().takesRowsInOneInsert())
        return db.executeBoundRows(oneRowSql, rows);
    qint64 inserted = 0;
    for (qsizetype at = 0; at < rows.size(); at += kRowsPerInsert) {
        const qsizetype count = qMin(kRowsPerInsert, rows.size() - at);
        const Result<QString> sql = logLinesInsert(db.dialect(), logTime, int(count));
        if (!sql)
            return std::unexpected(sql.error());
        BoundStatement statement { *sql, {} };
        for (qsizetype i = at; i < at + count; ++i)
            statement.values += rows[i];
        const Result<qint64> done = db.executeBound(statement);
        if (!done)
            return done;
        inserted += *done;
    }
    return inserted;
}

// The number of lines inserted.
Result<qint64> importLines(DatabaseSession &db, const QString &text, const QDateTime &logTime, const QString &logName)
{
    QString insert;
    QList<QVariantList> rows;
    int lineNumber = 0;
    for (QString line : Ansi::splitLines(text)) {
        quoteToSpace(line);
        // A NUL is no text a log line means, and PostgreSQL refuses it.
        line.replace(QChar(u'\0'), QLatin1Char(' '));
        if (isBlank(line))
            continue;
        ++lineNumber;
        Result<BoundStatement> sql = logLineInsert(db.dialect(), logTime, logName, lineNumber, line);
        if (!sql)
            return std::unexpected(sql.error());
        insert = sql->sql;
        rows.append(sql->values);
    }
    if (rows.isEmpty())
        return 0;
    // A log whose lines fit one statement is inserted whole or not at all by that statement
    // alone; the transaction's two round trips would double what the import costs.
    if (db.dialect().takesRowsInOneInsert() && rows.size() <= kRowsPerInsert)
        return insertLines(db, logTime, insert, rows);
    // One transaction per file: a failure leaves no part of the file behind to be
    // inserted again by the next import.
    if (const Status begun = db.beginTrans(); !begun)
        return std::unexpected(begun.error());
    if (const Result<qint64> done = insertLines(db, logTime, insert, rows); !done) {
        (void)db.rollback();
        return std::unexpected(done.error());
    }
    if (const Status committed = db.commitTrans(); !committed) {
        (void)db.rollback();
        return std::unexpected(committed.error());
    }
    return rows.size();
}

} // namespace

QString logImportFailureText(const Failure &failure)
{
    return databaseFailureText(
        failure, QStringLiteral(" Erro na conexão com o Banco de dados, verifique os parâmetros."));
}

StepReport runLogImport(RunContext &ctx)
{
    if (!ctx.session.database() || !ctx.session.database()->isOpen())
        return databaseNotOpenReport(ctx, QStringLiteral("logs do mailer não importados"));
    StepReport report;
    const QDir dir(ctx.config.logDir);
    if (ctx.config.logDir.isEmpty() || !dir.exists())
        return report;

    const QDir::SortFlags byName = QDir::Name | QDir::IgnoreCase;
    for (const QString &name : dir.entryList({ QStringLiteral("*.bok") }, QDir::Files | QDir::Hidden, byName))
        (void)QFile::remove(dir.filePath(name));
    refreshLists(ctx);

    // Each listed log is looked at once per pass: one that is empty or still being written
    // stays ".tm1" and waits for the next pass instead of being met again and again.
    const QStringList logs = dir.entryList({ QStringLiteral("*.tm1") }, QDir::Files | QDir::Hidden, byName);
    for (const QString &name : logs) {
        ctx.beat();
        const Result<QString> text = Ansi::readText(dir.filePath(name));
        if (!text || text->isEmpty())
            continue;
        const MailerLogScan scan = scanMailerLog(*text, ctx.now());
        if (!scan.started) {
            setAside(ctx, dir, name);
            continue;
        }
        if (!scan.ended && !isAbandoned(dir.filePath(name), ctx.now()))
            continue;
        const QString logName = name.toUpper();
        const Result<qint64> imported = importLines(*ctx.session.database(), *text, scan.logTime, logName);
        if (!imported) {
            const QString failure = logImportFailureText(imported.error());
            ctx.showMessage(failure);
            report.fail(StepFailureKind::Database, failure);
            return report;
        }
        ++report.counts.logs;
        report.counts.lines += *imported;
        setAside(ctx, dir, name);
    }
    return report;
}

void removeSettledMailerLogs(RunContext &ctx)
{
    const QDir dir(ctx.config.logDir);
    if (ctx.config.logDir.isEmpty() || !dir.exists())
        return;
    // A send the journal has not settled yet is settled from its log: that one stays.
    QSet<QString> unsettled;
    for (const JournalEntry &entry : ctx.journal().unfinished())
        unsettled.insert(QFileInfo(entry.mailerLog).fileName());
    bool removed = false;
    const QStringList logs
        = dir.entryList({ QStringLiteral("*.tm1"), QStringLiteral("*.bok") }, QDir::Files | QDir::Hidden);
    for (const QString &name : logs) {
        const QString path = dir.filePath(name);
        if (unsettled.contains(name))
            continue;
        if (!name.endsWith(QStringLiteral(".bok"), Qt::CaseInsensitive)) {
            const Result<QString> text = Ansi::readText(path);
            // A log without its end may still be written by a mailer that outlived its parent.
            const bool ended = text && scanMailerLog(*text, ctx.now()).ended;
            if (!ended && !isAbandoned(path, ctx.now()))
                continue;
        }
        removed = QFile::remove(path) || removed;
    }
    if (removed)
        refreshLists(ctx);
}

#include "steps/eventpass.h"

#include "common/texthelpers.h"
#include "db/session.h"
#include "delivery/deliveryjournal.h"
#include "delivery/errorpolicy.h"
#include "run/databaseavailability.h"
#include "run/operationslog.h"
#include "run/runcontext.h"
#include "steps/activeclaim.h"
#include "steps/sendablefiles.h"
#include "steps/sendmail.h"
#include "steps/servertime.h"

#include <QJsonObject>

#include <algorithm>
#include <optional>

QString collapseDoubleBackslashes(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result.append(text[i]);
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'\\')
            ++i;
    }
    return result;
}

MailRequest eventMailRequest(const EventRow &row)
{
    const auto trimmed = [](const QVariant &value) { return trimBlanks(dbText(value)); };
    MailRequest request;
    request.fromAddress = trimmed(row.DE);
    request.toAddress = trimmed(row.PARA);
    request.bccAddress = trimmed(row.COPIAESC);
    request.ccAddress = trimmed(row.COPIA);
    request.subject = trimmed(row.ASSUNTO);
    request.attachment1 = trimBlanks(collapseDoubleBackslashes(dbText(row.ANEXO1)));
    request.attachment2 = trimBlanks(collapseDoubleBackslashes(dbText(row.ANEXO2)));
    const QString message = trimmed(row.MENSAGEM);
    if (message.startsWith(QLatin1Char('#')))
        request.body = message;
    else
        request.body = message + QLatin1Char(' ') + trimmed(row.DOCUMENTO) + QLatin1Char(' ') + trimmed(row.NUMERO)
            + QStringLiteral(". Data e hora da ocorrência: ")
            + row.DATAENVIO.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return request;
}

namespace {

QJsonValue storedValue(const QVariant &value)
{
    return value.isNull() ? QJsonValue() : QJsonValue(value.toString());
}

QVariant restoredValue(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() ? QVariant() : QVariant(value.toString());
}

const QString kTimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

// The journal's record of a row: what its stamp needs (the stored values and the pass's
// cut-off), so that a row sent before a crash or a failed stamp is stamped later, never sent again.
QJsonObject journalItem(const EventRow &row, const QDateTime &passCutoff)
{
    QJsonObject values;
    for (const EventField &field : eventFields()) {
        if (field.identifies)
            values.insert(field.column, storedValue(row.*field.member));
    }
    values.insert(QStringLiteral("DATAENVIO"), row.DATAENVIO.toString(kTimeFormat));
    if (row.rowId.typeId() == QMetaType::QString)
        values.insert(QStringLiteral("rowid"), row.rowId.toString());
    else if (!row.rowId.isNull())
        values.insert(QStringLiteral("rowid"), row.rowId.toLongLong());
    return { { QStringLiteral("row"), values }, { QStringLiteral("cutoff"), passCutoff.toString(kTimeFormat) } };
}

EventRow rowFromJournal(const QJsonObject &item)
{
    const QJsonObject v = item.value(QStringLiteral("row")).toObject();
    EventRow row;
    for (const EventField &field : eventFields()) {
        if (field.identifies)
            row.*field.member = restoredValue(v.value(field.column));
    }
    row.DATAENVIO = QDateTime::fromString(v.value(QStringLiteral("DATAENVIO")).toString(), kTimeFormat);
    if (const QJsonValue id = v.value(QStringLiteral("rowid")); id.isDouble())
        row.rowId = id.toInteger();
    else if (id.isString())
        row.rowId = id.toString();
    return row;
}

// What became of a stamp. A failure of the row's own (its values, a statement the server
// refuses for it, no row found) keeps only that row waiting; a failure of the database (gone,
// locked) keeps every row waiting, as a row sent now could not be stamped either.
struct StampResult {
    enum Kind { Stamped, RowFailed, DatabaseFailed } kind = Stamped;
    QString reason;
};

Result<qint64> executeStamp(DatabaseSession &db, const QDateTime &passCutoff, const EventRow &row)
{
    const Result<BoundStatement> statement = eventStampStatement(db.dialect(), passCutoff, row);
    if (!statement)
        return std::unexpected(statement.error());
    return db.executeBoundInTransaction(*statement);
}

bool isDatabaseFailure(const DatabaseSession &db, const Failure &failure)
{
    return !db.isOpen() || db.connectionWasLost() || failure.number == ErrorNumber::EngineBusy
        || failure.number == DbErrorNumber::NotOpen;
}

StampResult stamp(RunContext &ctx, const QDateTime &passCutoff, const EventRow &row)
{
    DatabaseSession &db = *ctx.session.database();
    qint64 changed = -1;
    std::optional<Failure> rowFailure;
    // Only a failure of the database is asked about and tried again: the row's own would fail
    // the same way, and the journal keeps its row from going out again until a later pass
    // stamps it.
    const StepOutcome outcome = runDatabaseStep(ctx, nullptr, [&]() -> Status {
        Result<qint64> done = executeStamp(db, passCutoff, row);
        // A VACUUM renumbers the rows of a table without an INTEGER PRIMARY KEY, and any update
        // moves a PostgreSQL row: when its address no longer finds it, the stored values alone
        // look for it.
        if (done && *done == 0 && !row.rowId.isNull()) {
            EventRow byValues = row;
            byValues.rowId = QVariant();
            done = executeStamp(db, passCutoff, byValues);
        }
        if (!done && isDatabaseFailure(db, done.error()))
            return std::unexpected(done.error());
        rowFailure.reset();
        if (!done)
            rowFailure = done.error();
        else
            changed = *done;
        return {};
    });
    if (outcome != StepOutcome::Done)
        return { StampResult::DatabaseFailed, {} };
    if (rowFailure)
        return { StampResult::RowFailed, rowFailure->description };
    // A stamp that changed nothing leaves the row due: it would be sent again every pass.
    if (changed == 0)
        return { StampResult::RowFailed, QStringLiteral("nenhuma linha da tabela corresponde à mensagem enviada") };
    return {};
}

// A row the journal holds as sent whose stamp failed for the row itself: it is never sent
// again, and the pass goes on with the others.
struct HeldRow {
    qint64 journalId = 0;
    EventRow row;
};

bool sameStored(const QVariant &a, const QVariant &b)
{
    return a.isNull() == b.isNull() && a.toString() == b.toString();
}

bool isHeldRow(const HeldRow &held, const EventRow &row)
{
    const EventRow &h = held.row;
    // A PostgreSQL address (a text) moves with any update of the row: only the values tell.
    const bool numbered = h.rowId.typeId() != QMetaType::QString && row.rowId.typeId() != QMetaType::QString;
    if (numbered && !h.rowId.isNull() && !row.rowId.isNull() && h.rowId.toLongLong() != row.rowId.toLongLong())
        return false;
    if (h.DATAENVIO != row.DATAENVIO)
        return false;
    for (const EventField &field : eventFields()) {
        if (field.identifies && !sameStored(h.*field.member, row.*field.member))
            return false;
    }
    return true;
}

// Takes the held row that is this row, if any: one held row stands for one row sent.
bool takeHeldRow(QList<HeldRow> &held, const EventRow &row)
{
    for (qsizetype i = 0; i < held.size(); ++i) {
        if (isHeldRow(held[i], row)) {
            held.removeAt(i);
            return true;
        }
    }
    return false;
}

// Stamps the rows the journal holds as sent but not stamped. False when the database itself
// failed: the pass then sends nothing, as a row sent now might not be stamped either. A row
// whose own stamp fails again goes into `held` (its failure was logged when it first failed).
bool stampSentRows(RunContext &ctx, QList<HeldRow> &held)
{
    DeliveryJournal &journal = ctx.journal();
    for (const JournalEntry &entry : journal.unfinished(QString::fromLatin1(DeliveryJournal::kEventRow))) {
        if (entry.state != JournalEntry::State::Sent)
            continue;
        const EventRow row = rowFromJournal(entry.item);
        const QDateTime cutoff
            = QDateTime::fromString(entry.item.value(QStringLiteral("cutoff")).toString(), kTimeFormat);
        if (!row.DATAENVIO.isValid() || !cutoff.isValid()) {
            (void)journal.recordFinished(entry.id);
            continue;
        }
        const StampResult stamped = stamp(ctx, cutoff, row);
        if (stamped.kind == StampResult::RowFailed) {
            held.append({ entry.id, row });
            continue;
        }
        if (stamped.kind == StampResult::DatabaseFailed) {
            writeOperationsLog(ctx,
                QStringLiteral("Mensagem enviada ainda sem data de envio gravada: ") + dbText(row.ASSUNTO)
                    + QStringLiteral(" - nenhuma outra mensagem de eventos é enviada nesta passagem"));
            return false;
        }
        writeOperationsLog(ctx, QStringLiteral("Data de envio gravada: ") + dbText(row.ASSUNTO));
        (void)journal.recordFinished(entry.id);
    }
    return true;
}

// Stamps a row just sent. False when the database failed: the pass sends no more rows.
bool stampSentRow(RunContext &ctx, const QDateTime &passCutoff, const EventRow &row, const QString &subject,
    qint64 journalId, StepReport &report)
{
    const StampResult stamped = stamp(ctx, passCutoff, row);
    if (stamped.kind == StampResult::Stamped) {
        if (journalId != 0)
            (void)ctx.journal().recordFinished(journalId);
        return true;
    }
    // Kept in the journal as sent: stamped by a later pass, never sent again.
    (void)ctx.journal().sync();
    if (stamped.kind == StampResult::DatabaseFailed) {
        writeOperationsLog(ctx,
            QStringLiteral("Data de envio não gravada: ") + subject
                + QStringLiteral(" - será gravada na próxima passagem; nenhuma outra mensagem de eventos é "
                                 "enviada nesta passagem"));
        report.fail(StepFailureKind::Database, QStringLiteral("Data de envio não gravada: ") + subject);
        return false;
    }
    writeOperationsLog(ctx,
        QStringLiteral("Data de envio não gravada: ") + subject + QStringLiteral(" (") + stamped.reason
            + QStringLiteral(") - a mensagem não será enviada de novo"));
    report.noteMessageError(ctx.now(), subject, QStringLiteral("data de envio não gravada: ") + stamped.reason);
    return true;
}

// The due, unsent rows; none when the select failed (and was given up on, or passed over).
std::optional<QueryResult> dueRows(RunContext &ctx, const QDateTime &passCutoff, StepReport &report)
{
    DatabaseSession &db = *ctx.session.database();
    QueryResult due;
    QString selectFailure;
    const StepOutcome selected = runDatabaseStep(ctx, &selectFailure, [&]() -> Status {
        Result<QueryResult> result = db.openRecordset(eventSelectStatement(db.dialect(), passCutoff, true));
        // A table without rowids (or a view in its place) is read as it is; its stamps scan
        // the table.
        if (!result && db.dialect().hasRowAddress())
            result = db.openRecordset(eventSelectStatement(db.dialect(), passCutoff));
        if (!result)
            return std::unexpected(result.error());
        due = std::move(*result);
        return {};
    });
    if (selected == StepOutcome::Abandoned)
        report.fail(StepFailureKind::Database, selectFailure);
    if (selected != StepOutcome::Done)
        return std::nullopt;
    return due;
}

// Why the pass sends no row at all: no database, a sent row still unstamped, no relay.
std::optional<StepReport> whyNoRowIsSent(RunContext &ctx, QList<HeldRow> &held)
{
    if (!ctx.session.database() || !ctx.session.database()->isOpen())
        return databaseNotOpenReport(ctx, QStringLiteral("mensagens de eventos não enviadas"));
    if (!stampSentRows(ctx, held))
        return StepReport::failedWith(StepFailureKind::Database,
            QStringLiteral("Mensagem enviada ainda sem data de envio gravada: nenhuma outra mensagem de eventos é "
                           "enviada nesta passagem"));
    if (ctx.pass.serverUnreachable)
        return StepReport::held(QStringLiteral("servidor de envio inacessível nesta passagem: nada tentado"));
    if (ctx.pass.relayHeld)
        return StepReport::held(*ctx.pass.relayHeld);
    if (ctx.pass.relayThrottled)
        return StepReport::skipped(
            QStringLiteral("servidor SMTP pediu para reduzir o ritmo de envio: as mensagens aguardam a próxima passagem"));
    return std::nullopt;
}

} // namespace

namespace {

// Whether the row can be handed to the mailer at all; logged and counted when it cannot. The
// files it names are checked here and their identities kept, so the mailer sends those very files.
bool rowIsSendable(RunContext &ctx, const QueryResult &due, qsizetype i, const EventRow &row,
    MailRequest &request, StepReport &report)
{
    const QString &subject = request.subject;
    if (request.fromAddress.isEmpty()
        || (request.toAddress.isEmpty() && request.ccAddress.isEmpty() && request.bccAddress.isEmpty())) {
        writeOperationsLog(ctx, QStringLiteral("Mensagem sem endereço: ") + subject);
        return false;
    }
    if (!row.DATAENVIO.isValid()) {
        // Without its due time the row cannot be stamped, and a sent row would go out every pass.
        writeOperationsLog(ctx,
            QStringLiteral("Erro no envio: ") + subject + QStringLiteral(" data de envio ilegível: ")
                + dbText(due.value(i, QStringLiteral("DATAENVIO"))));
        return false;
    }
    // A refused file leaves the row unstamped like any failed send: once the file is
    // moved or DirAnexos widened, a later pass sends it.
    if (const Status allowed = checkRequestFiles(request, sendableFileRules(ctx.config)); !allowed) {
        writeOperationsLog(ctx,
            QStringLiteral("Erro no envio: ") + subject + QLatin1Char(' ') + allowed.error().description
                + QStringLiteral(" - mensagem não enviada"));
        ctx.messageSettled(MessageKind::EventMail, subject, false, allowed.error().description);
        ++report.counts.failed;
        report.noteMessageError(ctx.now(), subject, allowed.error().description);
        return false;
    }
    return true;
}

// A send that did not go. False when nothing more is to be sent in this pass.
bool settleUnsentRow(RunContext &ctx, const QString &subject, const SendOutcome &outcome, StepReport &report)
{
    if (outcome.isHeld()) {
        // Not the row's fault: it stays exactly as it was, and nothing else is tried.
        noteRelayHeld(ctx, outcome, report);
        return false;
    }
    writeOperationsLog(
        ctx, QStringLiteral("Erro no envio: ") + subject + QLatin1Char(' ') + sendFailureDetail(ctx, outcome));
    // The row stays unsent: a later pass tries it again.
    ++(outcome.isTemporary() ? report.counts.waiting : report.counts.failed);
    report.noteMessageError(ctx.now(), subject, sendOutcomeText(ctx, outcome));
    if (outcome.throttled())
        noteThrottled(ctx, outcome);
    if (outcome.isTemporary() && outcome.serverUnreachable())
        noteRelayUnreachable(ctx, outcome, report);
    return ctx.relayUsable();
}

enum class RowEnd { Next, StopPass };

// Sends one due row and stamps it.
RowEnd sendRow(RunContext &ctx, const QueryResult &due, qsizetype i, const QDateTime &passCutoff,
    QList<HeldRow> &held, StepReport &report)
{
    const EventRow row = EventRow::fromResult(due, i);
    if (takeHeldRow(held, row))
        return RowEnd::Next;
    ++ctx.pass.passCounter;
    MailRequest request = eventMailRequest(row);
    request.sequence = ctx.pass.passCounter;
    // The send may rewrite the request's texts for the mailer; the log shows the subject as stored.
    const QString subject = request.subject;
    if (!rowIsSendable(ctx, due, i, row, request, report))
        return RowEnd::Next;
    if (!awaitSendTurn(ctx))
        return RowEnd::StopPass;
    // The stamp is the database's own commit: it records the acceptance durably, so the
    // journal's record of it is synced only when the stamp fails (one sync less per row).
    const JournaledSend send = sendJournaled(
        ctx, request, { QString::fromLatin1(DeliveryJournal::kEventRow), journalItem(row, passCutoff), false });
    if (!send.outcome.isHeld())
        ctx.messageSettled(
            MessageKind::EventMail, subject, send.outcome.accepted(), sendOutcomeText(ctx, send.outcome));
    if (!send.outcome.accepted())
        return settleUnsentRow(ctx, subject, send.outcome, report) ? RowEnd::Next : RowEnd::StopPass;
    ++report.counts.sent;
    report.lastAccepted = ctx.now();
    report.lastError.reset();
    writeOperationsLog(ctx, QStringLiteral("Mensagem enviada com sucesso: ") + subject);
    return stampSentRow(ctx, passCutoff, row, subject, send.journalId, report) ? RowEnd::Next : RowEnd::StopPass;
}

} // namespace

StepReport runEventPass(RunContext &ctx)
{
    QList<HeldRow> held;
    if (std::optional<StepReport> notNow = whyNoRowIsSent(ctx, held))
        return *notNow;
    StepReport report;
    QString timeFailure;
    const QDateTime passCutoff = serverNow(*ctx.session.database(), ctx.events, ctx.now(), &timeFailure);
    if (!timeFailure.isEmpty())
        report.fail(StepFailureKind::Database, timeFailure);

    const std::optional<QueryResult> read = dueRows(ctx, passCutoff, report);
    if (!read)
        return report;
    const QueryResult &due = *read;
    report.counts.rows = due.rows.size();
    ctx.pass.pacedWaitMs = 0;

    bool finished = true;
    // The rows come oldest first: the first one not sent is the oldest left waiting.
    qsizetype firstUnsent = due.rows.size();
    for (qsizetype i = 0; i < due.rows.size(); ++i) {
        if (ctx.stopRequested() || !confirmActive(ctx)) {
            finished = false;
            firstUnsent = std::min(firstUnsent, i);
            break;
        }
        ctx.beat();
        const qint64 sentBefore = report.counts.sent;
        const RowEnd end = sendRow(ctx, due, i, passCutoff, held, report);
        if (report.counts.sent == sentBefore)
            firstUnsent = std::min(firstUnsent, i);
        if (end == RowEnd::StopPass) {
            finished = false;
            firstUnsent = std::min(firstUnsent, i + 1);
            break;
        }
    }
    report.oldestWaiting
        = firstUnsent < due.rows.size() ? EventRow::fromResult(due, firstUnsent).DATAENVIO : QDateTime();
    // A held row the whole selection did not meet is no longer due (stamped or removed by
    // someone else): nothing is left to do for it.
    for (const HeldRow &gone : finished ? held : QList<HeldRow> {})
        (void)ctx.journal().recordFinished(gone.journalId);
    return report;
}

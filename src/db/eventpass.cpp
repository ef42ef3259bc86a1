/*
 * Sends the due events of GRLAEVML one by one and marks each sent row by writing the pass's cutoff
 * into DATAEFE. The cutoff is the server's time, read once before the select. It bounds the select
 * and is both the new value and a bound of the stamp, so rows due later wait for the next pass.
 * The stamp UPDATE finds the row again by its stored values and its due minute, written into the
 * SQL text as quoted literals. A row that is skipped, fails to send or fails to stamp keeps
 * DATAEFE NULL and stays open to the next pass's select.
 */
#include "db/eventpass.h"

#include "common/errorpolicy.h"
#include "common/operationslog.h"
#include "common/runcontext.h"
#include "common/texthelpers.h"
#include "db/session.h"
#include "mailer/enviaremail.h"

// Four backslashes become two, and three become two as well: each pair gives one and a lone one is
// kept.
QString CollapseDoubleBackslashes(const QString &text)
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

QString eventSelectStatement(const QString &serverType, const QDateTime &passCutoff)
{
    return QStringLiteral("SELECT * FROM GRLAEVML WHERE DATAENVIO < ") + SqlDateLiteral(serverType, passCutoff)
        + QStringLiteral(" AND DATAEFE IS NULL ORDER BY DATAENVIO ");
}

EventRow EventRow::fromResult(const QueryResult &result, qsizetype row)
{
    // An absent column reads as a null QVariant, so the row keeps NULL where the result lacks a
    // column.
    const auto value = [&](const char *column) { return result.value(row, QLatin1String(column)); };
    EventRow r;
    r.DE = value("DE");
    r.DENOME = value("DENOME");
    r.PARA = value("PARA");
    r.PARANOME = value("PARANOME");
    r.COPIAESC = value("COPIAESC");
    r.COPIA = value("COPIA");
    r.ASSUNTO = value("ASSUNTO");
    r.DOCUMENTO = value("DOCUMENTO");
    r.NUMERO = value("NUMERO");
    r.ANEXO1 = value("ANEXO1");
    r.ANEXO2 = value("ANEXO2");
    r.MENSAGEM = value("MENSAGEM");
    // Unreadable text gives an invalid QDateTime, which EventPass logs and skips.
    r.DATAENVIO = dbDateTime(value("DATAENVIO"));
    return r;
}

MailRequest eventMailRequest(const EventRow &row)
{
    // NULL becomes empty text before the blanks are trimmed.
    const auto trimmed = [](const QVariant &value) { return trimBlanks(dbText(value)); };
    MailRequest request;
    request.FromAddress = trimmed(row.DE);
    request.ToAddress = trimmed(row.PARA);
    request.BccAddress = trimmed(row.COPIAESC);
    request.CcAddress = trimmed(row.COPIA);
    request.Subject = trimmed(row.ASSUNTO);
    request.Attachment1 = trimBlanks(CollapseDoubleBackslashes(dbText(row.ANEXO1)));
    request.Attachment2 = trimBlanks(CollapseDoubleBackslashes(dbText(row.ANEXO2)));
    const QString message = trimmed(row.MENSAGEM);
    // A message that starts with '#' goes out as stored. Any other gets DOCUMENTO, NUMERO and the
    // due time appended, e.g. "Pedido", "NF" and "12" give "Pedido NF 12. Data e hora da
    // ocorrência: " followed by the time.
    if (message.startsWith(QLatin1Char('#')))
        request.Body = message;
    else
        request.Body = message + QLatin1Char(' ') + trimmed(row.DOCUMENTO) + QLatin1Char(' ') + trimmed(row.NUMERO)
            + QStringLiteral(". Data e hora da ocorrência: ")
            + row.DATAENVIO.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return request;
}

namespace {

// "  AND DE        = '<value>' "; a null column is matched as null, which also finds
// the rows of servers that store an empty text as null.
QString matchStored(const char *piece, const QVariant &stored)
{
    const QString head = QLatin1String(piece);
    // In SQL, "= NULL" matches no row, hence IS NULL.
    if (stored.isNull())
        return head + QStringLiteral("IS NULL ");
    return head + QStringLiteral("= '") + sqlQuoted(stored.toString()) + QStringLiteral("' ");
}

} // namespace

Result<QString> eventStampStatement(const QString &serverType, const QDateTime &passCutoff, const EventRow &row)
{
    const QString minute = row.DATAENVIO.toString(QStringLiteral("ddMMyyyyHHmm"));
    const Result<QString> from = SqlDateTextLiteral(serverType, minute + QStringLiteral("00"), QStringLiteral("N"));
    if (!from)
        return from;
    // "Below second 59.999" would miss a row due later in second 59 (ORACLE's literal has no
    // fraction at all; PostgreSQL keeps microseconds, SQLite text any number of digits) and
    // send it again every pass: these servers are bounded by second 00 of the next minute.
    const bool boundByNextMinute = serverType == QStringLiteral("ORACLE") || serverType == QStringLiteral("POSTGRESQL")
        || serverType == QStringLiteral("SQLITE");
    // For a row due at 10:15:42, the range starts at 10:15:00 and ends before 10:16:00 on these
    // servers, and ends at second 59 with the "S" literal elsewhere. addSecs carries a 23:59
    // minute into the next day.
    const Result<QString> to = boundByNextMinute
        ? SqlDateTextLiteral(serverType,
            row.DATAENVIO.addSecs(60).toString(QStringLiteral("ddMMyyyyHHmm")) + QStringLiteral("00"),
            QStringLiteral("N"))
        : SqlDateTextLiteral(serverType, minute + QStringLiteral("59"), QStringLiteral("S"));
    if (!to)
        return to;
    const QString cutoff = SqlDateLiteral(serverType, passCutoff);
    // ANEXO1, ANEXO2 and MENSAGEM are not compared, so every unsent row that is equal in the other
    // columns and due in the same minute is stamped by this one send.
    return QStringLiteral("UPDATE GRLAEVML SET DATAEFE = ") + cutoff + QStringLiteral(" ")
        + QStringLiteral(" WHERE DATAEFE IS NULL ") + QStringLiteral("  AND DATAENVIO < ") + cutoff
        + QStringLiteral(" ") + matchStored("  AND DE        ", row.DE) + matchStored("  AND DENOME    ", row.DENOME)
        + matchStored("  AND PARA      ", row.PARA) + matchStored("  AND PARANOME  ", row.PARANOME)
        + QStringLiteral("  AND DATAENVIO >= ") + *from + QStringLiteral(" ") + QStringLiteral("  AND DATAENVIO <  ")
        + *to + QStringLiteral(" ") + matchStored("  AND COPIAESC  ", row.COPIAESC)
        + matchStored("  AND COPIA     ", row.COPIA) + matchStored("  AND ASSUNTO   ", row.ASSUNTO)
        + matchStored("  AND DOCUMENTO ", row.DOCUMENTO) + matchStored("  AND NUMERO    ", row.NUMERO);
}

void EventPass(RunContext &ctx)
{
    EventPass(ctx, [](MailRequest &request, RunContext &context) { return EnviarEmail(request, context); });
}

void EventPass(RunContext &ctx, const SendMail &send)
{
    // Without an open database the pass only shows a status line.
    if (!ctx.db || !ctx.db->isOpen()) {
        ctx.showStatus(QStringLiteral("Banco de dados não aberto: mensagens de eventos não enviadas"));
        return;
    }
    DatabaseSession &db = *ctx.db;
    const QDateTime passCutoff = ServerNow(db, ctx.window, ctx.now());

    QueryResult due;
    // Any outcome but Done ends the pass before any row is sent.
    const StepOutcome selected = runStep(ctx.window, [&]() -> Status {
        Result<QueryResult> result = db.openRecordset(eventSelectStatement(db.serverType, passCutoff));
        if (!result)
            return std::unexpected(result.error());
        due = std::move(*result);
        return {};
    });
    if (selected != StepOutcome::Done)
        return;

    for (qsizetype i = 0; i < due.rows.size(); ++i) {
        // A stop takes effect between rows; rows already stamped keep their stamp.
        if (ctx.stopRequested)
            break;
        // Cleared so that a failure line shows only this send's detail.
        ctx.sendErrorDetail.clear();
        // Counted for every row reached, skipped ones included, and given to the request as
        // Sequence.
        ++ctx.passCounter;
        const EventRow row = EventRow::fromResult(due, i);
        MailRequest request = eventMailRequest(row);
        request.Sequence = ctx.passCounter;
        // The send may rewrite the request's texts for the mailer; the log shows the subject as stored.
        const QString subject = request.Subject;

        // A sender and at least one of To, Cc or Bcc are needed.
        if (request.FromAddress.isEmpty()
            || (request.ToAddress.isEmpty() && request.CcAddress.isEmpty() && request.BccAddress.isEmpty())) {
            writeOperationsLog(ctx, QStringLiteral("Mensagem sem endereço: ") + subject);
            continue;
        }
        if (!row.DATAENVIO.isValid()) {
            // Without its due time the row cannot be stamped, and a sent row would go out every pass.
            writeOperationsLog(ctx,
                QStringLiteral("Erro no envio: ") + subject + QStringLiteral(" data de envio ilegível: ")
                    + dbText(due.value(i, QStringLiteral("DATAENVIO"))));
            continue;
        }
        // An unsent row is not stamped and is tried again in the next pass.
        if (!send(request, ctx)) {
            writeOperationsLog(
                ctx, QStringLiteral("Erro no envio: ") + subject + QLatin1Char(' ') + ctx.sendErrorDetail);
            continue;
        }
        writeOperationsLog(ctx, QStringLiteral("Mensagem enviada com sucesso: ") + subject);
        // Stamped only after the send succeeded. The step's outcome is not checked, and an
        // unstamped row goes out again in the next pass.
        runStep(ctx.window, [&]() -> Status {
            const Result<QString> sql = eventStampStatement(db.serverType, passCutoff, row);
            if (!sql)
                return std::unexpected(sql.error());
            return db.executeInTransaction(*sql);
        });
    }
}

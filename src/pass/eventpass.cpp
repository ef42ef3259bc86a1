/*
 * Sends the mail of due event rows and stamps each row that went out. runEventPass takes the
 * server's time once as the pass cutoff and selects the due rows with it. Each row becomes a
 * MailRequest through eventMailRequest and goes to sendMail, and its result is logged. Only after
 * an accepted send does the stamp statement run in a transaction, with the same cutoff. Rows
 * without addresses or without a readable due time are logged and skipped, and a stop request ends
 * the loop before the next row.
 */
#include "pass/eventpass.h"

#include "common/texthelpers.h"
#include "db/session.h"
#include "pass/errorpolicy.h"
#include "pass/operationslog.h"
#include "pass/runcontext.h"
#include "pass/sendmail.h"
#include "pass/servertime.h"

// Each pair of backslashes becomes one: two backslashes give one, three give two, and a single
// backslash stays as it is.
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
    // Attachment paths are collapsed before trimming; the other texts are only trimmed.
    request.attachment1 = trimBlanks(collapseDoubleBackslashes(dbText(row.ANEXO1)));
    request.attachment2 = trimBlanks(collapseDoubleBackslashes(dbText(row.ANEXO2)));
    const QString message = trimmed(row.MENSAGEM);
    // A message beginning with '#' is sent as stored. Otherwise document, number and due time are
    // appended, as in "Aviso NF 123. Data e hora da ocorrência: 05/03/2024 14:30:00".
    if (message.startsWith(QLatin1Char('#')))
        request.body = message;
    else
        request.body = message + QLatin1Char(' ') + trimmed(row.DOCUMENTO) + QLatin1Char(' ') + trimmed(row.NUMERO)
            + QStringLiteral(". Data e hora da ocorrência: ")
            + row.DATAENVIO.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    return request;
}

void runEventPass(RunContext &ctx)
{
    if (!ctx.db || !ctx.db->isOpen()) {
        ctx.showStatus(QStringLiteral("Banco de dados não aberto: mensagens de eventos não enviadas"));
        return;
    }
    DatabaseSession &db = *ctx.db;
    // The same cutoff selects the rows and stamps them, so the stamp matches the moment the rows
    // were chosen.
    const QDateTime passCutoff = serverNow(db, ctx.window, ctx.now());

    QueryResult due;
    const StepOutcome selected = runStep(&ctx.ui(), [&]() -> Status {
        Result<QueryResult> result = db.openRecordset(eventSelectStatement(db.serverType, passCutoff));
        if (!result)
            return std::unexpected(result.error());
        due = std::move(*result);
        return {};
    });
    // If the selection step did not complete, the pass ends without sending anything.
    if (selected != StepOutcome::Done)
        return;

    for (qsizetype i = 0; i < due.rows.size(); ++i) {
        if (ctx.stopRequested())
            break;
        // The counter advances for every row taken, skipped ones included, and gives the request
        // its sequence.
        ++ctx.passCounter;
        const EventRow row = EventRow::fromResult(due, i);
        MailRequest request = eventMailRequest(row);
        request.sequence = ctx.passCounter;
        // The send may rewrite the request's texts for the mailer; the log shows the subject as stored.
        const QString subject = request.subject;

        // A sender and at least one of the to, cc and bcc addresses are needed.
        if (request.fromAddress.isEmpty()
            || (request.toAddress.isEmpty() && request.ccAddress.isEmpty() && request.bccAddress.isEmpty())) {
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
        const SendOutcome outcome = sendMail(ctx, request);
        ctx.ui().messageSettled(WindowPort::MessageKind::EventMail, subject, outcome.accepted, outcome.reason);
        // A failed send is logged and the row is left unstamped.
        if (!outcome.accepted) {
            writeOperationsLog(
                ctx, QStringLiteral("Erro no envio: ") + subject + QLatin1Char(' ') + sendFailureDetail(outcome));
            continue;
        }
        writeOperationsLog(ctx, QStringLiteral("Mensagem enviada com sucesso: ") + subject);
        // The stamp runs only after an accepted send. Its result is not checked here, so a failed
        // stamp does not stop the loop.
        runStep(&ctx.ui(), [&]() -> Status {
            const Result<QString> sql = eventStampStatement(db.serverType, passCutoff, row);
            if (!sql)
                return std::unexpected(sql.error());
            return db.executeInTransaction(*sql);
        });
    }
}

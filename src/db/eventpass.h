#pragma once

#include "common/failure.h"
#include "db/engine.h"
#include "queue/mailrequest.h"

#include <QDateTime>
#include <QString>

#include <functional>

struct RunContext;

// Sends one message; true when it went out (EnviarEmail in production).
using SendMail = std::function<bool(MailRequest &, RunContext &)>;

// Each pair of consecutive backslashes becomes one, scanning from the left.
QString CollapseDoubleBackslashes(const QString &text);

// "SELECT * FROM GRLAEVML WHERE DATAENVIO < <cutoff> AND DATAEFE IS NULL ORDER BY DATAENVIO "
QString eventSelectStatement(const QString &serverType, const QDateTime &passCutoff);

// One row of GRLAEVML as the pass reads it: the stored values exactly as read (a null
// column stays a null QVariant, so that the stamp still finds it) and the due time.
struct EventRow {
    QVariant DE, DENOME, PARA, PARANOME, COPIAESC, COPIA, ASSUNTO, DOCUMENTO, NUMERO, ANEXO1, ANEXO2, MENSAGEM;
    QDateTime DATAENVIO;

    static EventRow fromResult(const QueryResult &result, qsizetype row);
};

// The message for a row; Sequence is left to the caller.
MailRequest eventMailRequest(const EventRow &row);

// UPDATE GRLAEVML SET DATAEFE = <cutoff> for the row, identified by its stored values
// and its minute of DATAENVIO.
Result<QString> eventStampStatement(const QString &serverType, const QDateTime &passCutoff, const EventRow &row);

// Sends the due, unsent rows of GRLAEVML and stamps each sent one with the server's time
// read at the start of the pass.
void EventPass(RunContext &ctx);
void EventPass(RunContext &ctx, const SendMail &send);

#pragma once

#include "common/failure.h"
#include "db/engine.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// "SELECT * FROM GRLAEVML WHERE DATAENVIO < <cutoff> AND DATAEFE IS NULL ORDER BY DATAENVIO "
QString eventSelectStatement(const QString &serverType, const QDateTime &passCutoff);

// One row of GRLAEVML as the pass reads it: the stored values exactly as read (a null
// column stays a null QVariant, so that the stamp still finds it) and the due time.
struct EventRow {
    QVariant DE, DENOME, PARA, PARANOME, COPIAESC, COPIA, ASSUNTO, DOCUMENTO, NUMERO, ANEXO1, ANEXO2, MENSAGEM;
    QDateTime DATAENVIO;

    static EventRow fromResult(const QueryResult &result, qsizetype row);
};

// UPDATE GRLAEVML SET DATAEFE = <cutoff> for the row, identified by its stored values
// and its minute of DATAENVIO.
Result<QString> eventStampStatement(const QString &serverType, const QDateTime &passCutoff, const EventRow &row);

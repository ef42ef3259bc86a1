#pragma once

#include "common/failure.h"
#include "db/engine.h"
#include "db/sqldialect.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

// "SELECT * FROM GRLAEVML WHERE DATAENVIO < <cutoff> AND DATAEFE IS NULL ORDER BY DATAENVIO ";
// SQLITE compares DATAENVIO read as a time, whatever text form it is stored in; with
// withRowId the row's address comes first, as TAVELMOR_ROWID: SQLite's rowid, PostgreSQL's
// ctid as text.
QString eventSelectStatement(const SqlDialect &dialect, const QDateTime &passCutoff, bool withRowId = false);

// One row of GRLAEVML as the pass reads it: the stored values exactly as read (a null
// column stays a null QVariant, so that the stamp still finds it) and the due time.
struct EventRow {
    QVariant DE, DENOME, PARA, PARANOME, COPIAESC, COPIA, ASSUNTO, DOCUMENTO, NUMERO, ANEXO1, ANEXO2, MENSAGEM;
    QDateTime DATAENVIO;
    // SQLite's rowid (a number) or PostgreSQL's ctid (a text) when the select gave it: the
    // stamp then reaches the row at once instead of reading the whole table for each row sent.
    QVariant rowId;

    static EventRow fromResult(const QueryResult &result, qsizetype row);
};

// A stored column of GRLAEVML the row holds as read, and whether it identifies the row: the
// stamp, the delivery journal and the rows held back match by those (and the due minute), in
// the table's order. The long ones (attachments, message) are left out of every match.
struct EventField {
    QString column;
    QVariant EventRow::*member;
    bool identifies;
};
const QList<EventField> &eventFields();

// UPDATE GRLAEVML SET DATAEFE = <cutoff> for the row, identified by its stored values (bound,
// never written into the text) and its minute of DATAENVIO; also by its address, when known
// (SQLITE's rowid; POSTGRESQL's ctid, bound).
Result<BoundStatement> eventStampStatement(const SqlDialect &dialect, const QDateTime &passCutoff, const EventRow &row);

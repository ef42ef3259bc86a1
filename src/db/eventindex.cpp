/*
 * Asks the server's own catalog whether GRLAEVML has an index that serves the select of unsent
 * rows, and gives the index to create when it has none. eventIndexQuery picks one catalog query
 * per server type, each returning a single count named NUM. eventTableIndexed runs that query
 * through the session and reads the count. eventIndexWarning turns a missing index into one
 * warning line and stays silent when the check itself fails.
 */
#include "db/eventindex.h"

#include "db/session.h"

#include <cmath>

QString eventIndexQuery(const SqlDialect &dialect)
{
    switch (dialect.type()) {
    case ServerType::PostgreSql:
        // Names are compared in lower case, as PostgreSQL folds unquoted ones. indkey[0] is the
        // first key column, and to_regclass gives NULL for a missing table, so the count is then
        // 0.
        return QStringLiteral(
            "SELECT COUNT(*) AS NUM FROM pg_index i"
            " JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = i.indkey[0]"
            " WHERE i.indrelid = to_regclass('grlaevml') AND i.indisvalid AND (lower(a.attname) = 'dataefe'"
            " OR (lower(a.attname) = 'dataenvio' AND pg_get_expr(i.indpred, i.indrelid) ILIKE '%dataefe IS NULL%'))");
    case ServerType::Sqlite:
        return QStringLiteral("SELECT COUNT(*) AS NUM FROM sqlite_master m, pragma_index_info(m.name) c"
                              " WHERE m.type = 'index' AND m.tbl_name = 'GRLAEVML' COLLATE NOCASE"
                              " AND c.seqno = 0 AND c.name = 'DATAEFE' COLLATE NOCASE");
    case ServerType::Oracle:
        // The self-join on owner and index name requires the same index to have a column at
        // position 2.
        return QStringLiteral("SELECT COUNT(*) AS NUM FROM ALL_IND_COLUMNS C WHERE C.TABLE_NAME = 'GRLAEVML'"
                              " AND C.COLUMN_NAME = 'DATAEFE' AND C.COLUMN_POSITION = 1 AND EXISTS (SELECT 1 FROM"
                              " ALL_IND_COLUMNS D WHERE D.INDEX_OWNER = C.INDEX_OWNER AND D.INDEX_NAME = C.INDEX_NAME"
                              " AND D.COLUMN_POSITION = 2)");
    case ServerType::SqlServer:
        // key_ordinal 1 is the leading key column.
        return QStringLiteral("SELECT COUNT(*) AS NUM FROM sys.index_columns ic JOIN sys.columns c"
                              " ON c.object_id = ic.object_id AND c.column_id = ic.column_id"
                              " WHERE ic.object_id = OBJECT_ID('GRLAEVML') AND ic.key_ordinal = 1"
                              " AND c.name = 'DATAEFE'");
    case ServerType::SybaseSrv:
        return QStringLiteral("SELECT COUNT(*) AS NUM FROM sysindexes WHERE id = OBJECT_ID('GRLAEVML')"
                              " AND indid BETWEEN 1 AND 254 AND UPPER(INDEX_COL('GRLAEVML', indid, 1)) = 'DATAEFE'");
    case ServerType::SybaseAny:
        return QStringLiteral("SELECT COUNT(*) AS NUM FROM SYS.SYSIDX I JOIN SYS.SYSTAB T ON T.table_id = I.table_id"
                              " JOIN SYS.SYSIDXCOL X ON X.table_id = I.table_id AND X.index_id = I.index_id"
                              " JOIN SYS.SYSTABCOL C ON C.table_id = X.table_id AND C.column_id = X.column_id"
                              " WHERE T.table_name = 'GRLAEVML' AND X.sequence = 0 AND C.column_name = 'DATAEFE'");
    case ServerType::Unknown:
        break;
    }
    return {};
}

QString eventIndexStatement(const SqlDialect &dialect)
{
    // DATAEFE leads and DATAENVIO is second, so the recommended index itself passes every server's
    // test in eventIndexQuery, ORACLE's second-column rule included.
    const QString columns = QStringLiteral("GRLAEVML_PENDENTES ON GRLAEVML (DATAEFE, DATAENVIO)");
    // Built without locking the ERP's writes out of a table of millions of rows meanwhile.
    if (dialect.buildsIndexConcurrently())
        return QStringLiteral("CREATE INDEX CONCURRENTLY ") + columns;
    return QStringLiteral("CREATE INDEX ") + columns;
}

Result<bool> eventTableIndexed(DatabaseSession &session)
{
    const QString sql = eventIndexQuery(session.dialect());
    // An Unknown server gets no query and so a failure, which eventIndexWarning reads as unable to
    // tell.
    if (sql.isEmpty())
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("Tipo de servidor sem catálogo conhecido"));
    const Result<QueryResult> found = session.openRecordset(sql);
    if (!found)
        return std::unexpected(found.error());
    bool ok = false;
    const double count = found->isEmpty() ? 0.0 : found->value(0, QStringLiteral("NUM")).toDouble(&ok);
    if (!ok)
        return fail(ErrorNumber::NoCurrentRecord, QStringLiteral("O catálogo não deu o número de índices"));
    return std::llround(count) > 0;
}

std::optional<QString> eventIndexWarning(DatabaseSession &session)
{
    const Result<bool> indexed = eventTableIndexed(session);
    if (!indexed || *indexed)
        return std::nullopt;
    return QStringLiteral("Aviso: GRLAEVML sem índice para as mensagens a enviar: cada passagem lê a tabela inteira "
                          "(duas vezes; três com a janela), um custo que cresce com o histórico. Recomendado: ")
        + eventIndexStatement(session.dialect());
}

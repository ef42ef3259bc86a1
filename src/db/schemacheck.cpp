#include "db/schemacheck.h"

#include "db/session.h"

const QList<ErpTable> &erpTablesUsed()
{
    static const QList<ErpTable> tables = {
        { QStringLiteral("GRLAEVML"),
            { QStringLiteral("DE"), QStringLiteral("DENOME"), QStringLiteral("PARA"), QStringLiteral("PARANOME"),
                QStringLiteral("DATAENVIO"), QStringLiteral("DATAEFE"), QStringLiteral("COPIAESC"),
                QStringLiteral("COPIA"), QStringLiteral("ASSUNTO"), QStringLiteral("DOCUMENTO"),
                QStringLiteral("NUMERO"), QStringLiteral("ANEXO1"), QStringLiteral("ANEXO2"),
                QStringLiteral("MENSAGEM") } },
        { QStringLiteral("LogEmailBl"),
            { QStringLiteral("DATALOG"), QStringLiteral("ARQLOG"), QStringLiteral("SEQUENCIA"),
                QStringLiteral("OPERACAO") } },
        { QStringLiteral("GRLATABS"), { QStringLiteral("ATABS_TABELA"), QStringLiteral("ATABS_CODIGO_ALFA") } },
        { QStringLiteral("CotarMoedaEM"),
            { QStringLiteral("MoedaTavl"), QStringLiteral("MoedaCodBC"), QStringLiteral("MoedaSimBC"),
                QStringLiteral("CompraVenda") } },
        { QStringLiteral("GRLACOTA"),
            { QStringLiteral("ACOTA_MOEDA_COTA"), QStringLiteral("ACOTA_DATA_COTA"),
                QStringLiteral("ACOTA_VALOR_COTA") } },
    };
    return tables;
}

namespace {

bool embeddedTableMissing(DatabaseSession &session, const QString &name)
{
    if (session.serverType != QStringLiteral("SQLITE"))
        return false;
    const Result<QueryResult> found = session.openRecordset(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower('%1')").arg(name));
    return found && found->isEmpty();
}

} // namespace

QList<ErpTableCheck> checkErpTables(DatabaseSession &session)
{
    QList<ErpTableCheck> checks;
    for (const ErpTable &table : erpTablesUsed()) {
        if (embeddedTableMissing(session, table.name)) {
            checks.append({ table.name, {}, true });
            continue;
        }
        const Result<QueryResult> read
            = session.openRecordset(QStringLiteral("SELECT ") + table.columns.join(QStringLiteral(", "))
                + QStringLiteral(" FROM ") + table.name + QStringLiteral(" WHERE 1 = 0"));
        checks.append({ table.name, read ? QString() : numberAndDescription(read.error()), false });
    }
    return checks;
}

Result<std::optional<qint64>> serverClockSkew(DatabaseSession &session, const QDateTime &localNow)
{
    const Result<QDateTime> server = readServerNow(session);
    if (!server)
        return std::unexpected(server.error());
    if (!server->isValid())
        return std::optional<qint64>();
    return std::optional<qint64>(localNow.secsTo(*server));
}

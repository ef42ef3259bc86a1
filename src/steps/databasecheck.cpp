/*
 * Checks the database named in the settings and the rate service, each result a CheckLine marked
 * ok, warning or problem. checkDatabase opens the session's own database for inspection only and
 * checks the connection, each ERP table, the server's clock and the event index. It reads the
 * first currency of CotarMoedaEM, then drops the database it opened. That currency is what
 * checkRateService takes for its single probe of the rate service.
 */
#include "steps/databasecheck.h"

#include "common/texthelpers.h"
#include "db/eventindex.h"
#include "db/pgconnection.h"
#include "db/schemacheck.h"
#include "db/session.h"
#include "rates/serviceprobe.h"
#include "run/runcontext.h"
#include "run/startup.h"

#include <cstdlib>

namespace {

// The check names every line starts with; the database's lines append the table or topic after a
// space.
const QString kDatabase = QStringLiteral("banco de dados");
const QString kRates = QStringLiteral("serviço de cotação");
// Stamps and due times are the server's, the operations log's this host's: beyond this the two
// disagree enough to mislead whoever compares them.
constexpr qint64 kClockToleranceSeconds = 60;

// Three outcomes: a failed read is a problem, no parameter row is a warning, and otherwise the
// signed skew is shown, with a positive value meaning the server is ahead. For example, -75 gives
// "servidor 75 s atrás deste computador", a warning because 75 > 60, while exactly 60 stays ok.
CheckLine clockLine(RunContext &ctx)
{
    const QString name = kDatabase + QStringLiteral(" relógio");
    const Result<std::optional<qint64>> skew = serverClockSkew(*ctx.session.database(), ctx.now());
    if (!skew)
        return CheckLine::problem(name, numberAndDescription(skew.error()));
    if (!*skew)
        return CheckLine::warning(
            name, QStringLiteral("GRLATABS sem a linha PDRA/PARAM-SIS: as passagens usam o relógio deste computador"));
    const qint64 seconds = **skew;
    const QString text = QStringLiteral("servidor %1 s %2 deste computador")
                             .arg(std::llabs(seconds))
                             .arg(seconds >= 0 ? QStringLiteral("adiante") : QStringLiteral("atrás"));
    return std::llabs(seconds) > kClockToleranceSeconds ? CheckLine::warning(name, text) : CheckLine::ok(name, text);
}

// ORDER BY 1 makes the pick the lowest currency code, so the same one is asked each time; a failed
// read or an empty table gives an empty string, which checkRateService turns into USD.
QString firstCurrency(DatabaseSession &db)
{
    const Result<QueryResult> read = db.openRecordset(QStringLiteral("SELECT MoedaSimBC FROM CotarMoedaEM ORDER BY 1"));
    return read && !read->isEmpty() ? dbText(read->value(0, QStringLiteral("MoedaSimBC"))).trimmed() : QString();
}

} // namespace

// The target text shows the server and the masked connection text, so each line says which
// database it speaks of.
QList<CheckLine> checkDatabase(RunContext &ctx, QString *currency)
{
    const Settings &s = ctx.config.settings;
    const QString target = s.Servidor + QStringLiteral(" ") + maskedConnectionText(s.Conexao);
    // inspectOnly is set before openDatabaseIfEnabled so that the opening only looks and creates
    // nothing.
    ctx.session.openOwnDatabase();
    ctx.session.database()->inspectOnly = true;
    const Result<bool> opened = openDatabaseIfEnabled(ctx);
    if (!opened)
        return { CheckLine::problem(kDatabase, target + QStringLiteral(": ") + numberAndDescription(opened.error())) };
    QList<CheckLine> lines { CheckLine::ok(kDatabase, target + QStringLiteral(": conectado")) };
    bool clockTableMade = false;
    for (const ErpTableCheck &table : checkErpTables(*ctx.session.database())) {
        // Once set, the flag stays set; only GRLATABS missing at opening sets it.
        clockTableMade = clockTableMade || (table.madeAtOpening && table.table == QStringLiteral("GRLATABS"));
        const QString name = kDatabase + QLatin1Char(' ') + table.table;
        if (table.madeAtOpening)
            lines << CheckLine::ok(name, QStringLiteral("ausente: o serviço a cria ao abrir o banco"));
        else
            lines << (table.problem.isEmpty() ? CheckLine::ok(name, QStringLiteral("tabela e colunas presentes"))
                                              : CheckLine::problem(name, table.problem));
    }
    // The table the service makes holds the parameter row: the clock is the server's then.
    if (!clockTableMade)
        lines << clockLine(ctx);
    const QString indexName = kDatabase + QStringLiteral(" índice");
    // A catalog that cannot answer is only a warning: the connection and tables were already
    // checked.
    const Result<bool> indexed = eventTableIndexed(*ctx.session.database());
    if (!indexed)
        lines << CheckLine::warning(indexName,
            QStringLiteral("o catálogo não disse se GRLAEVML tem índice: ") + numberAndDescription(indexed.error()));
    else if (const std::optional<QString> warning = eventIndexWarning(*ctx.session.database()))
        lines << CheckLine::warning(indexName, *warning);
    else
        lines << CheckLine::ok(indexName, QStringLiteral("GRLAEVML tem índice para as mensagens a enviar"));
    *currency = firstCurrency(*ctx.session.database());
    // Dropped only after firstCurrency, which still needs the open database.
    ctx.session.dropOwnDatabase();
    return lines;
}

QList<CheckLine> checkRateService(const RunContext &ctx, const QString &currency)
{
    // An empty currency (none read) falls back to USD, which the line then names.
    const QString asked = currency.isEmpty() ? QStringLiteral("USD") : currency;
    const ServiceRequest service { ctx.config.settings.UrlCotacao, ctx.config.settings.TokenCotacao, {}, {} };
    // The probe asks for the day before today's date on this host.
    const Status answered = probeRateService(service, asked, ctx.now().date().addDays(-1));
    // Only the part before the first '?' is shown, so the URL's query string stays out of the
    // check line.
    const QString where = ctx.config.settings.UrlCotacao.section(QLatin1Char('?'), 0, 0);
    if (!answered)
        return { CheckLine::problem(kRates, where + QStringLiteral(": ") + answered.error().description) };
    return { CheckLine::ok(kRates, QStringLiteral("%1: respondeu (moeda %2)").arg(where, asked)) };
}

/*
 * Runs a statement with bound values through libpq directly. It rewrites `?` placeholders as
 * numbered ones, turns the values into text parameters, and returns the count of changed rows from
 * PQexecParams. postgresTextValues must give a list before executePostgresParams is called. When
 * it gives nothing, the session runs the statement through Qt's driver instead.
 */
#include "db/pgparams.h"

#include "db/engine.h"

#include <QLocale>

#include <libpq-fe.h>

#include <memory>
#include <vector>

QByteArray postgresPlaceholders(const QString &sql)
{
    QString out;
    out.reserve(sql.size() + sql.size() / 8);
    QChar quote;
    int number = 0;
    // Quote state follows the opening character only, so a double quote inside a single-quoted
    // literal is text. "SET a = ? WHERE b = '?' AND c = ?" becomes "SET a = $1 WHERE b = '?' AND c
    // = $2".
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            // A doubled quote closes and reopens at once: the state comes out the same.
            if (c == quote)
                quote = QChar();
            out += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            out += c;
        } else if (c == u'?') {
            out += QLatin1Char('$') + QString::number(++number);
        } else {
            out += c;
        }
    }
    return out.toUtf8();
}

std::optional<PostgresTextValues> postgresTextValues(const QVariantList &values)
{
    PostgresTextValues texts;
    texts.reserve(values.size());
    for (const QVariant &value : values) {
        // A missing text reaches libpq as a null pointer, which is SQL NULL. An empty but non-null
        // QString instead becomes an empty text.
        if (value.isNull()) {
            texts.append(std::nullopt);
            continue;
        }
        switch (value.typeId()) {
        case QMetaType::QString:
            if (value.toString().isNull())
                texts.append(std::nullopt);
            else
                texts.append(value.toString().toUtf8());
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            // Plain decimal digits, so -42 becomes "-42".
            texts.append(value.toString().toLatin1());
            break;
        case QMetaType::Double:
            // The shortest text that reads back as the same number ("5.2512", "1e+11").
            texts.append(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest).toLatin1());
            break;
        default:
            return std::nullopt;
        }
    }
    return texts;
}

namespace {

struct ResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};

} // namespace

Result<qint64> executePostgresParams(pg_conn *connection, const QString &sql, const PostgresTextValues &values)
{
    const QByteArray text = postgresPlaceholders(sql);
    std::vector<const char *> pointers;
    pointers.reserve(values.size());
    for (const std::optional<QByteArray> &value : values)
        pointers.push_back(value ? value->constData() : nullptr);
    // Types are left to the server to infer from the statement, as they are for Qt's PREPARE.
    const std::unique_ptr<PGresult, ResultDeleter> result(PQexecParams(connection, text.constData(),
        int(pointers.size()), nullptr, pointers.data(), nullptr, nullptr, 0));
    // A null result counts as a failure, and its message is then taken from the connection.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        QString message = QString::fromUtf8(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(connection));
        message.replace(QLatin1Char('\n'), QLatin1Char(' '));
        message = message.trimmed();
        if (message.isEmpty())
            message = describeErrorNumber(DbErrorNumber::CallFailed);
        return fail(DbErrorNumber::CallFailed, message, QStringLiteral("QPSQL"));
    }
    // PQcmdTuples gives the count as text, which is empty for commands that report none; that
    // reads as 0.
    return QByteArrayView(PQcmdTuples(result.get())).toLongLong();
}

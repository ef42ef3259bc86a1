/*
 * A scripted DbEngine for tests. Each call is appended to calls; a query takes the first answer()
 * rule whose fragment occurs in its SQL, and an execute fails on the first matching failExecute()
 * rule. Transaction calls always succeed. Bound statements are matched on their text with the
 * values written in, then recorded as sent. The accessors filter calls into SQL lists, bound
 * executes or a one-letter trail.
 */
#include "recordingengine.h"

Result<QueryResult> RecordingEngine::openRecordset(const QString &sql, RecordsetMode mode)
{
    (void)mode;
    calls.append(Call { Call::Query, sql });
    // Rules are tried in the order they were added; an empty fragment matches every query.
    for (const auto &[fragment, result] : m_answers) {
        if (sql.contains(fragment))
            return result;
    }
    // With no match the result is empty: no columns and no rows.
    return QueryResult {};
}

Status RecordingEngine::execute(const QString &sql)
{
    calls.append(Call { Call::Execute, sql });
    for (const auto &[fragment, failure] : m_executeFailures) {
        if (sql.contains(fragment))
            return std::unexpected(failure);
    }
    return {};
}

namespace {

// The statement with each value written in as a quoted literal: what the answers and failures
// are matched against, so that a script reads the same for bound and literal statements.
QString withValuesWrittenIn(const BoundStatement &statement)
{
    QString text;
    qsizetype next = 0;
    for (const QChar c : statement.sql) {
        // Each '?' takes the next value; once the values run out, any remaining '?' stays as it
        // is, and surplus values are ignored.
        if (c != u'?' || next >= statement.values.size()) {
            text.append(c);
            continue;
        }
        // Example: "a = ? AND b = ?" with O'Neil and 5 gives "a = 'O''Neil' AND b = '5'".
        text += QLatin1Char('\'') + statement.values[next++].toString().replace(QLatin1Char('\''), QStringLiteral("''"))
            + QLatin1Char('\'');
    }
    return text;
}

} // namespace

Result<QueryResult> RecordingEngine::openBound(const BoundStatement &statement)
{
    Result<QueryResult> result = openRecordset(withValuesWrittenIn(statement));
    // openRecordset() has just appended a call with the written-in text; replacing it leaves one
    // entry per bound statement, holding the raw SQL and its values.
    calls.last() = Call { Call::Query, statement.sql, statement.values };
    return result;
}

Result<qint64> RecordingEngine::executeBound(const BoundStatement &statement)
{
    const Status done = execute(withValuesWrittenIn(statement));
    calls.last() = Call { Call::Execute, statement.sql, statement.values };
    if (!done)
        return std::unexpected(done.error());
    // Success reports whatever changedRows holds at the time, 1 unless a test sets it.
    return changedRows;
}

Status RecordingEngine::beginTrans()
{
    calls.append(Call { Call::Begin, QString() });
    return {};
}

Status RecordingEngine::commitTrans()
{
    calls.append(Call { Call::Commit, QString() });
    return {};
}

Status RecordingEngine::rollback()
{
    calls.append(Call { Call::Rollback, QString() });
    return {};
}

void RecordingEngine::answer(const QString &fragment, const Result<QueryResult> &result)
{
    m_answers.append({ fragment, result });
}

void RecordingEngine::failExecute(const QString &fragment, const Failure &failure)
{
    m_executeFailures.append({ fragment, failure });
}

QStringList RecordingEngine::statements() const
{
    QStringList list;
    for (const Call &call : calls) {
        if (call.kind == Call::Query || call.kind == Call::Execute)
            list.append(call.sql);
    }
    return list;
}

QStringList RecordingEngine::executed() const
{
    QStringList list;
    for (const Call &call : calls) {
        if (call.kind == Call::Execute)
            list.append(call.sql);
    }
    return list;
}

QList<BoundStatement> RecordingEngine::executedBound() const
{
    QList<BoundStatement> list;
    for (const Call &call : calls) {
        // Literal executes appear here too, with empty values.
        if (call.kind == Call::Execute)
            list.append(BoundStatement { call.sql, call.values });
    }
    return list;
}

QString RecordingEngine::trail() const
{
    // Indexed by Kind, whose enumerators run Query, Execute, Begin, Commit, Rollback in that
    // order.
    static const char letters[] = { 'Q', 'E', 'B', 'C', 'R' };
    QString text;
    for (const Call &call : calls)
        text.append(QLatin1Char(letters[call.kind]));
    return text;
}

QueryResult RecordingEngine::table(const QStringList &columns, const QList<QVariantList> &rows)
{
    return QueryResult { columns, rows };
}

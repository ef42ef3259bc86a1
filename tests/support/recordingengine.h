#pragma once

#include "db/engine.h"

#include <QList>
#include <QString>
#include <QStringList>

// A DbEngine that records every call and answers from a script: for the server types
// that have no server in the tests, what matters is the exact SQL text sent.
class RecordingEngine final : public DbEngine {
public:
    struct Call {
        enum Kind { Query, Execute, Begin, Commit, Rollback } kind;
        QString sql;
        QVariantList values; // bound to the statement's placeholders
    };

    [[nodiscard]] bool isOpen() const override { return open; }
    Result<QueryResult> openRecordset(const QString &sql, RecordsetMode mode = RecordsetMode::Snapshot) override;
    Status execute(const QString &sql) override;
    Result<QueryResult> openBound(const BoundStatement &statement) override;
    // Bound changes report `changedRows` rows changed.
    Result<qint64> executeBound(const BoundStatement &statement) override;
    Status beginTrans() override;
    Status commitTrans() override;
    Status rollback() override;

    // Queries whose text contains `fragment` get `result` (first matching rule wins);
    // any other query gets an empty result. A bound statement is matched with its values
    // written in as quoted literals; it is recorded as sent, its values beside it.
    void answer(const QString &fragment, const Result<QueryResult> &result);
    // Executes whose text contains `fragment` fail with `failure`.
    void failExecute(const QString &fragment, const Failure &failure);

    // The SQL of the queries and executes, in order.
    [[nodiscard]] QStringList statements() const;
    [[nodiscard]] QStringList executed() const;
    // The executes with their bound values.
    [[nodiscard]] QList<BoundStatement> executedBound() const;
    // "Q", "E", "B", "C", "R" per call, in order.
    [[nodiscard]] QString trail() const;

    static QueryResult table(const QStringList &columns, const QList<QVariantList> &rows);

    bool open = true;
    qint64 changedRows = 1;
    QList<Call> calls;

private:
    QList<std::pair<QString, Result<QueryResult>>> m_answers;
    QList<std::pair<QString, Failure>> m_executeFailures;
};

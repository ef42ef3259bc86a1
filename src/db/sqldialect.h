#pragma once

#include "common/failure.h"
#include "common/servertypes.h"
#include "db/engine.h"

#include <QDateTime>
#include <QString>

// What differs in the SQL Tavelmor writes for one server type. The statements ask it rather
// than compare type names, so that a server's peculiarities stay in one place. An Unknown
// type writes empty date literals (its statements then fail on the server, as they always did).
class SqlDialect {
public:
    // Implicit: a type is all a dialect needs, and the statements are given either.
    SqlDialect(ServerType type = ServerType::Unknown) // NOLINT(google-explicit-constructor)
        : m_type(type)
    {
    }

    [[nodiscard]] ServerType type() const { return m_type; }

    // A date-time as this server's literal, to the second.
    [[nodiscard]] QString dateLiteral(const QDateTime &value) const;
    // text is "DDMMYYYYhhmmss"; flag "N" writes the second as it is, any other ".999" after it
    // (where the server's literal takes a fraction). A text that is no valid date fails (5).
    [[nodiscard]] Result<QString> dateTextLiteral(const QString &text, const QString &flag) const;
    // The server's own local time, to the second, as a select column " DISTINCT ... as Agora ".
    [[nodiscard]] QString nowColumn() const;

    // A due time as compared: SQLite keeps whatever text was written, which is read as its
    // own time first; elsewhere the column itself.
    [[nodiscard]] QString timeColumn(const QString &column) const;
    // Whether the server has a row address the event pass reads and stamps by (SQLite's rowid,
    // PostgreSQL's ctid).
    [[nodiscard]] bool hasRowAddress() const;
    // Whether a time bound "below second 59.999" would miss a row due later in second 59 (the
    // literal has no fraction, or the server keeps more digits than three): the minute is then
    // bounded by second 00 of the next.
    [[nodiscard]] bool boundsMinuteByNextMinute() const;
    // Whether the server takes several rows in one INSERT's VALUES.
    [[nodiscard]] bool takesRowsInOneInsert() const;
    // The rows that meet the condition, as an aggregate column.
    [[nodiscard]] QString countWhere(const QString &condition) const;
    // Whether an index is built without locking the table's writes out meanwhile.
    [[nodiscard]] bool buildsIndexConcurrently() const;
    // How a list the server's driver must read with its defaults is opened.
    [[nodiscard]] RecordsetMode listMode() const;

private:
    ServerType m_type;
};

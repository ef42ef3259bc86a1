/*
 * Holds the engine's default batch loop and the helpers that read driver values the way callers
 * expect: columns found by name ignoring case, NULL as empty text, and date-times taken from
 * QDateTime, QDate or ISO text with their zone dropped.
 */
#include "db/engine.h"

#include <QDateTime>

// Stops at the first failed run and returns that failure; the rows that earlier runs changed are
// not reported and are not undone here.
Result<qint64> DbEngine::executeBoundRows(const QString &sql, const QList<QVariantList> &rows)
{
    qint64 changed = 0;
    for (const QVariantList &values : rows) {
        const Result<qint64> done = executeBound({ sql, values });
        if (!done)
            return done;
        // An unknown count (-1) adds nothing: counts 3, -1 and 2 give 5.
        changed += qMax<qint64>(*done, 0);
    }
    return changed;
}

int QueryResult::columnIndex(const QString &name) const
{
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

QVariant QueryResult::value(qsizetype row, const QString &name) const
{
    const int column = columnIndex(name);
    // A row or column out of range reads as a null QVariant, the same as a database NULL.
    if (column < 0 || row < 0 || row >= rows.size() || column >= rows[row].size())
        return {};
    return rows[row][column];
}

QString dbText(const QVariant &value)
{
    if (value.isNull())
        return {};
    return value.toString();
}

QDateTime dbDateTime(const QVariant &value)
{
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QDateTime: {
        // Server values carry no zone; keep the wall-clock reading.
        const QDateTime dt = value.toDateTime();
        return QDateTime(dt.date(), dt.time());
    }
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    default:
        break;
    }
    QString text = value.toString().trimmed();
    if (text.size() > 10 && text[10] == u' ')
        text[10] = u'T';
    // Digits past the millisecond are cut, not rounded: 21:02:59.9995 rounded would read as
    // 21:03:00 and put the row in a minute it is not in.
    if (const qsizetype dot = text.indexOf(QLatin1Char('.'), 19); dot == 19) {
        // The dot must sit at index 19, right after the seconds. More than three digits are cut to
        // three, so ".9995" becomes ".999".
        qsizetype end = dot + 1;
        while (end < text.size() && text[end].isDigit())
            ++end;
        if (end - dot > 4)
            text.remove(dot + 4, end - dot - 4);
    }
    for (const Qt::DateFormat format : { Qt::ISODateWithMs, Qt::ISODate }) {
        QDateTime dt = QDateTime::fromString(text, format);
        if (dt.isValid())
            return QDateTime(dt.date(), dt.time());
    }
    const QDate date = QDate::fromString(text, Qt::ISODate);
    return date.isValid() ? QDateTime(date, QTime(0, 0)) : QDateTime();
}

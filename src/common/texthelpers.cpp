/*
 * Small text helpers shared across the program: character replacements made in place, the two
 * failure report formats, blank trimming that touches only the space character, the log timestamp
 * and apostrophe doubling for SQL.
 */
#include "texthelpers.h"

QString &quoteToSpace(QString &text)
{
    text.replace(QLatin1Char('\''), QLatin1Char(' '));
    return text;
}

QString &semicolonToComma(QString &text)
{
    text.replace(QLatin1Char(';'), QLatin1Char(','));
    return text;
}

QString &tripleQuotes(QString &text)
{
    // Each double quote becomes three, so a"b becomes a"""b.
    text.replace(QStringLiteral("\""), QStringLiteral("\"\"\""));
    return text;
}

QString errorReportText(const Failure &failure)
{
    // The fourth line always shows an empty Programa between its parentheses.
    return QStringLiteral("Error #  ") + QString::number(failure.number) + QLatin1Char('\r') + QStringLiteral("    ")
        + failure.description + QLatin1Char('\r') + QStringLiteral("    (Source: ") + failure.source
        + QStringLiteral(")") + QLatin1Char('\r') + QStringLiteral("  (Programa : ") + QStringLiteral(")")
        + QLatin1Char('\r');
}

QString databaseFailureText(const Failure &failure, const QString &context)
{
    return QStringLiteral("Erro: ") + QString::number(failure.number) + QStringLiteral("- ") + failure.description
        + context;
}

QString trimBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // Only code 32 counts as blank. The second loop stops at start, so an all-blank text gives an
    // empty result rather than crossing over.
    while (start < end && text[start] == u' ')
        ++start;
    while (end > start && text[end - 1] == u' ')
        --end;
    return text.mid(start, end - start);
}

QString rightTrimBlanks(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    return text.left(end);
}

bool isBlank(const QString &text)
{
    for (QChar c : text) {
        if (c != u' ')
            return false;
    }
    // An empty text counts as blank.
    return true;
}

QString logTimestamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString sqlQuoted(const QString &value)
{
    QString v = value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return v;
}

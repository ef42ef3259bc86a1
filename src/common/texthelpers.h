#pragma once

#include "failure.h"

#include <QDateTime>
#include <QString>

// The three replacing helpers change the text they are given and return it as well.
QString &quoteToSpace(QString &text);
QString &semicolonToComma(QString &text);
QString &tripleQuotes(QString &text);

inline QString quoteToSpace(const QString &text)
{
    QString t = text;
    return quoteToSpace(t);
}
inline QString semicolonToComma(const QString &text)
{
    QString t = text;
    return semicolonToComma(t);
}
inline QString tripleQuotes(const QString &text)
{
    QString t = text;
    return tripleQuotes(t);
}

// "Erro: " number "- " description, then the caller's sentence naming the context (which
// starts with a blank): the one form of every database and rate-service failure text.
QString databaseFailureText(const Failure &failure, const QString &context);

// The four-line report (each line ended by CR) shown in a message box by the callers.
QString errorReportText(const Failure &failure);

// Texts with leading/trailing blanks (code 32 only) removed; tabs stay.
QString trimBlanks(const QString &text);
QString rightTrimBlanks(const QString &text);
bool isBlank(const QString &text);

// "dd/MM/yyyy HH:mm:ss": the date and time that starts every operations-log line.
QString logTimestamp(const QDateTime &when);

// Doubles apostrophes so that a value can stand between quotes in SQL.
QString sqlQuoted(const QString &value);

// The password as shown anywhere: masked.
inline QString maskedSecret(const QString &secret)
{
    return secret.isEmpty() ? QString() : QStringLiteral("********");
}

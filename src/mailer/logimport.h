#pragma once

#include "common/failure.h"

#include <QDateTime>
#include <QString>

struct RunContext;

// What the import reads from one mailer log.
struct MailerLogScan {
    bool started = false; // a line holds "Start of Session"
    bool ended = false; // a line holds "End of Session"
    QDateTime logTime; // the last valid "End of Session" stamp, else the time it was opened
};

// Scans a log's text. The first item (up to the first comma or the end of the first line)
// is passed over unexamined.
MailerLogScan scanMailerLog(const QString &text, const QDateTime &openedAt);

// The stamp "YYYY.MM.DD HH:MM:SS" at the start of a line; invalid when there is none.
QDateTime mailerLogStamp(const QString &line);

// INSERT INTO LogEmailBl for one line (already stripped of apostrophes and known non-blank).
Result<QString> logLineInsert(
    const QString &serverType, const QDateTime &logTime, const QString &logName, int lineNumber, const QString &line);

// "Erro: <n>- <description> Erro na conexão com o Banco de dados, verifique os parâmetros."
QString logImportFailureText(const Failure &failure);

// Copies every finished mailer log of the log directory into LogEmailBl and renames it
// ".BOK"; deletes the ".BOK" files of the previous import first. A log still being written
// (or empty) is left ".tm1" for the next pass. Without an open database nothing is touched.
void ImportMailerLogs(RunContext &ctx);

#pragma once

#include "common/failure.h"
#include "status/stepreport.h"

#include <QDateTime>
#include <QString>

struct RunContext;

// "Erro: <n>- <description> Erro na conexão com o Banco de dados, verifique os parâmetros."
QString logImportFailureText(const Failure &failure);

// Copies every finished mailer log of the log directory into LogEmailBl and renames it
// ".BOK"; deletes the ".BOK" files of the previous import first. A log still being written
// (or empty) is left ".tm1" for the next pass. Without an open database nothing is touched.
StepReport runLogImport(RunContext &ctx);

// Without a database no import ever takes the mailer logs: each one is removed once its send
// is settled (its verdict is in the operations log by then), with what an earlier import left
// (".BOK"). A log the journal still needs, or one still being written, stays.
void removeSettledMailerLogs(RunContext &ctx);

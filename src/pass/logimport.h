#pragma once

#include "common/failure.h"
#include "pass/stepreport.h"

#include <QDateTime>
#include <QString>

struct RunContext;

// "Erro: <n>- <description> Erro na conexão com o Banco de dados, verifique os parâmetros."
QString logImportFailureText(const Failure &failure);

// Copies every finished mailer log of the log directory into LogEmailBl and renames it
// ".BOK"; deletes the ".BOK" files of the previous import first. A log still being written
// (or empty) is left ".tm1" for the next pass. Without an open database nothing is touched.
StepReport runLogImport(RunContext &ctx);

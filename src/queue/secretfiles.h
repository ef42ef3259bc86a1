#pragma once

#include <QList>
#include <QString>

// A file no request may mail out, whatever DirAnexos says, and why (the refusal's reason).
struct SecretFile {
    QString path;
    QString why;
};

// The files of this machine that hold the installation's passwords: every settings file
// (*.ini beside the one in use and in /etc/tavelmor, other instances' included), the SQLite
// database with its journal files, and the database clients' password files (~/.pgpass,
// PGPASSFILE, the ODBC data source files).
QList<SecretFile> secretFiles(const QString &settingsPath, const QString &servidor, const QString &conexao);

// The warning given at start when DirAnexos is blank; empty when it is set.
QString openAttachmentsWarning(const QString &dirAnexos);

#pragma once

#include "common/failure.h"

#include <QString>

// A PostgreSQL connection as Qt's PostgreSQL driver takes it: the parts it quotes itself,
// and the remaining libpq keywords as its connect options.
struct PgConnectionParameters {
    QString host;
    int port = -1;
    QString databaseName;
    QString userName;
    QString password;
    QString options;
};

// True for an ODBC connection text: a leading "ODBC;" or a DRIVER=, DSN= or FILEDSN= keyword.
// A POSTGRESQL session opens such a text through ODBC and any other through libpq.
bool isOdbcConnectionText(const QString &connectText);

// Reads a libpq connection string ("host=… dbname=…") or a postgresql:// URI with libpq's
// own parser. A failure never quotes the text, which may hold the password.
Result<PgConnectionParameters> parsePgConnectionText(const QString &connectText);

// The connection text with any password replaced by "********" (ODBC PWD=/PASSWORD=,
// libpq password= and sslpassword=, the password of a URI), for anything a person or a log may see.
QString maskedConnectionText(const QString &connectText);

// A connection text edited over its masked form (the settings dialog shows no password):
// each password still shown as "********" takes back the original's value at the same place.
// Any other edit stands as typed.
QString unmaskedConnectionText(const QString &edited, const QString &original);

#include "testdatabases.h"

#include "db/session.h"

#include <QDir>
#include <QFile>

namespace {

// The ERP's layout as far as the service uses it: fixed-width texts keep trailing blanks.
const char *const PostgresSchema = R"(
DROP TABLE IF EXISTS GRLAEVML, LogEmailBl, GRLATABS, CotarMoedaEM, GRLACOTA;
CREATE TABLE GRLAEVML (
  DE VARCHAR(100), DENOME VARCHAR(60), PARA VARCHAR(500), PARANOME CHAR(30),
  DATAENVIO TIMESTAMP NOT NULL, DATAEFE TIMESTAMP,
  COPIAESC VARCHAR(500), COPIA VARCHAR(500), ASSUNTO VARCHAR(200), DOCUMENTO CHAR(10),
  NUMERO VARCHAR(20), ANEXO1 VARCHAR(250), ANEXO2 VARCHAR(250), MENSAGEM VARCHAR(2000));
CREATE TABLE LogEmailBl (DATALOG TIMESTAMP, ARQLOG CHAR(20), SEQUENCIA INTEGER, OPERACAO VARCHAR(1000));
CREATE TABLE GRLATABS (ATABS_TABELA CHAR(4), ATABS_CODIGO_ALFA CHAR(15), ATABS_DESCRICAO VARCHAR(60));
INSERT INTO GRLATABS VALUES ('PDRA', 'PARAM-SIS      ', 'Parametros');
CREATE TABLE CotarMoedaEM (MoedaTavl VARCHAR(5), MoedaCodBC VARCHAR(5), MoedaSimBC VARCHAR(5), CompraVenda CHAR(1));
CREATE TABLE GRLACOTA (ACOTA_MOEDA_COTA VARCHAR(5), ACOTA_DATA_COTA CHAR(8), ACOTA_VALOR_COTA NUMERIC(15,4));
)";

} // namespace

bool TestDatabases::start(QString *error)
{
    return m_pg.start(error);
}

QString TestDatabases::connectionText(const QString &backend) const
{
    return backend.endsWith(QStringLiteral(" ODBC")) ? QStringLiteral("ODBC;") + m_pg.odbcConnectionString()
                                                     : m_pg.libpqConnectionString();
}

Status TestDatabases::openFresh(DatabaseSession &session, const QString &backend, const QString &workDir)
{
    session.serverType = serverType(backend);
    if (backend == QStringLiteral("SQLITE")) {
        // The session opens only a file that is there, as the ERP's database always is.
        QFile file(QDir(workDir).filePath(QStringLiteral("tavelmor.db")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return fail(ErrorNumber::PathNotFound, file.errorString(), file.fileName());
        file.close();
        return session.open(QStringLiteral("tavelmor.db"), workDir);
    }
    QString error;
    if (!m_pg.psql(QString::fromUtf8(PostgresSchema), nullptr, &error))
        return fail(DbErrorNumber::CallFailed, error, QStringLiteral("psql"));
    return session.open(connectionText(backend), workDir);
}

/*
 * Lists the files that no request may send as an attachment, each with the Portuguese reason used
 * when one is refused. It also gives the start-up warning for a blank DirAnexos. secretFiles takes
 * *.ini files from two folders, the SQLite database and its side files for that server type, and
 * the database clients' password files.
 */
#include "queue/secretfiles.h"

#include "common/servertypes.h"
#include "common/texthelpers.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Hidden and system entries are included, so a dot-named *.ini is listed too. A folder that does
// not exist adds nothing.
void addSettingsFiles(QList<SecretFile> &files, const QString &dir)
{
    const QDir folder(dir);
    for (const QString &name :
        folder.entryList({ QStringLiteral("*.ini") }, QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        files.append({ folder.filePath(name), QStringLiteral("é um arquivo de configuração") });
}

} // namespace

QList<SecretFile> secretFiles(const QString &settingsPath, const QString &servidor, const QString &conexao)
{
    QList<SecretFile> files;
    const QString base = QFileInfo(settingsPath).absolutePath();
    if (!settingsPath.isEmpty())
        addSettingsFiles(files, base);
    addSettingsFiles(files, QStringLiteral("/etc/tavelmor"));

    if (canonicalServerType(servidor) == QStringLiteral("SQLITE") && !isBlank(conexao)) {
        // A relative connection text is resolved against the settings file's folder. For example,
        // "dados.db" beside "/opt/x/a.ini" gives "/opt/x/dados.db", and the same path is added
        // with "-wal", "-shm" and "-journal".
        const QString database = QDir(base).absoluteFilePath(trimBlanks(conexao));
        for (const QString &suffix :
            { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") })
            files.append({ database + suffix, QStringLiteral("é o arquivo do banco de dados") });
    }

    const QString passwords = QStringLiteral("guarda senhas do banco de dados");
    const QString home = QDir::homePath();
    for (const QString &file : { home + QStringLiteral("/.pgpass"), home + QStringLiteral("/.odbc.ini"),
             QStringLiteral("/etc/odbc.ini"), qEnvironmentVariable("PGPASSFILE"), qEnvironmentVariable("ODBCINI") }) {
        // An unset PGPASSFILE or ODBCINI gives an empty string, which is left out.
        if (!file.isEmpty())
            files.append({ file, passwords });
    }
    return files;
}

QString openAttachmentsWarning(const QString &dirAnexos)
{
    // The separators are dropped before the blank test, so ";;" or " ; " count as unset and get
    // the warning.
    if (!isBlank(dirAnexos.split(QLatin1Char(';')).join(QString())))
        return {};
    return QStringLiteral("DirAnexos vazio: qualquer arquivo que o serviço consegue ler pode ser enviado como anexo");
}

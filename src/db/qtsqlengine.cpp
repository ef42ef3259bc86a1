#include "db/qtsqlengine.h"

#include <QAtomicInteger>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sql.h>
#include <sqlext.h>

namespace {

QString uniqueConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tavelmor-db-%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

constexpr int SqliteBusy = 5;
constexpr int SqliteLocked = 6;

} // namespace

int engineFailureNumber(const QString &nativeErrorCode, bool embedded)
{
    // ODBC may hand several diagnostic records' codes joined by ';'.
    const QString first = nativeErrorCode.section(QLatin1Char(';'), 0, 0).trimmed();
    bool ok = false;
    const int code = first.toInt(&ok);
    if (!ok)
        return DbErrorNumber::CallFailed;
    if (embedded && ((code & 0xff) == SqliteBusy || (code & 0xff) == SqliteLocked))
        return ErrorNumber::EngineBusy;
    if (code < 100)
        return DbErrorNumber::CallFailed;
    return code;
}

QtSqlEngine::QtSqlEngine(const QString &name)
    : m_name(name)
{
}

QtSqlEngine::~QtSqlEngine()
{
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

Result<std::unique_ptr<QtSqlEngine>> QtSqlEngine::open(const QString &driver, const QString &databaseName)
{
    std::unique_ptr<QtSqlEngine> engine(new QtSqlEngine(uniqueConnectionName()));
    engine->m_embedded = driver == QStringLiteral("QSQLITE");
    engine->m_db = QSqlDatabase::addDatabase(driver, engine->m_name);
    if (!engine->m_db.isValid())
        return fail(DbErrorNumber::CallFailed, QStringLiteral("Driver de banco de dados %1 não disponível").arg(driver),
            QStringLiteral("Qt SQL"));
    engine->m_db.setDatabaseName(databaseName);
    if (!engine->m_db.open())
        return std::unexpected(engine->failureFrom(engine->m_db.lastError()));
    return engine;
}

bool QtSqlEngine::isOpen() const
{
    return m_db.isOpen();
}

Failure QtSqlEngine::failureFrom(const QSqlError &error) const
{
    QString description = error.databaseText().trimmed();
    if (description.isEmpty())
        description = error.driverText().trimmed();
    if (description.isEmpty())
        description = describeErrorNumber(DbErrorNumber::CallFailed);
    // ODBC joins its diagnostic records with line ends; a message box line reads better.
    description.replace(QStringLiteral(";\n"), QStringLiteral("; ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return Failure { engineFailureNumber(error.nativeErrorCode(), m_embedded), description,
        m_embedded ? QStringLiteral("QSQLITE") : QStringLiteral("QODBC") };
}

Result<QueryResult> QtSqlEngine::openRecordset(const QString &sql, RecordsetMode mode)
{
    (void)mode; // both modes read the whole result once, forward only
    if (!m_db.isOpen())
        return fail(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto"), QStringLiteral("Tavelmor"));
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return std::unexpected(failureFrom(query.lastError()));
    QueryResult result;
    const QSqlRecord record = query.record();
    const int count = record.count();
    for (int i = 0; i < count; ++i)
        result.columns.append(record.fieldName(i));
    while (query.next()) {
        QVariantList row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QVariant value = query.value(i);
            row.append(value.isNull() ? QVariant() : value);
        }
        result.rows.append(std::move(row));
    }
    if (query.lastError().isValid())
        return std::unexpected(failureFrom(query.lastError()));
    return result;
}

Status QtSqlEngine::execute(const QString &sql)
{
    if (!m_db.isOpen())
        return fail(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto"), QStringLiteral("Tavelmor"));
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return std::unexpected(failureFrom(query.lastError()));
    return {};
}

Status QtSqlEngine::beginTrans()
{
    if (!m_db.transaction())
        return std::unexpected(failureFrom(m_db.lastError()));
    return {};
}

Status QtSqlEngine::commitTrans()
{
    if (!m_db.commit())
        return std::unexpected(failureFrom(m_db.lastError()));
    return {};
}

Status QtSqlEngine::rollback()
{
    if (!m_db.rollback())
        return std::unexpected(failureFrom(m_db.lastError()));
    return {};
}

bool QtSqlEngine::connectionLost()
{
    // The embedded database is a file: there is no connection to lose.
    if (m_embedded || !m_db.isOpen())
        return false;
    // The driver keeps the state of its link to the server; asking costs no round trip.
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return false;
    const auto connection = *static_cast<const SQLHANDLE *>(handle.data());
    if (!connection)
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN asked = SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(asked) && dead == SQL_CD_TRUE;
}

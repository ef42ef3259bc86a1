#include "db/qtsqlengine.h"

#include "db/pgparams.h"

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <libpq-fe.h>

#include <sql.h>
#include <sqlext.h>

namespace {

QString uniqueConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tavelmor-db-%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

// The libpq result under a QPSQL query, or nullptr.
const PGresult *postgresResult(const QSqlQuery &query)
{
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    // Qt registers it under libpq's struct name.
    const QByteArrayView type = handle.isValid() ? QByteArrayView(handle.metaType().name()) : QByteArrayView();
    if (type != QByteArrayView("pg_result*") && type != QByteArrayView("PGresult*"))
        return nullptr;
    return *static_cast<const PGresult *const *>(handle.constData());
}

// libpq's connection under a QPSQL database, or nullptr.
PGconn *postgresConnection(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // Qt names the handle by its struct, as for results.
    const QByteArrayView type = handle.isValid() ? QByteArrayView(handle.metaType().name()) : QByteArrayView();
    if (type != QByteArrayView("pg_conn*") && type != QByteArrayView("PGconn*"))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.constData());
}

// Time-outs in whole seconds, as libpq and ODBC take them; never 0, which means none.
qint64 wholeSeconds(std::chrono::milliseconds limit)
{
    return qMax<qint64>(1, std::chrono::ceil<std::chrono::seconds>(limit).count());
}

Failure noAnswer(std::chrono::milliseconds limit)
{
    return Failure { DbErrorNumber::NoAnswer,
        QStringLiteral("O servidor do banco de dados não respondeu em %1 s").arg(wholeSeconds(limit)),
        QStringLiteral("QPSQL") };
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

Result<std::unique_ptr<QtSqlEngine>> QtSqlEngine::create(const QString &driver)
{
    std::unique_ptr<QtSqlEngine> engine(new QtSqlEngine(uniqueConnectionName()));
    engine->m_driver = driver;
    engine->m_embedded = driver == QStringLiteral("QSQLITE");
    engine->m_db = QSqlDatabase::addDatabase(driver, engine->m_name);
    if (!engine->m_db.isValid())
        return fail(DbErrorNumber::CallFailed, QStringLiteral("Driver de banco de dados %1 não disponível").arg(driver),
            QStringLiteral("Qt SQL"));
    return engine;
}

Status QtSqlEngine::openDatabase()
{
    if (!m_db.open())
        return std::unexpected(failureFrom(m_db.lastError()));
    return {};
}

Result<std::unique_ptr<QtSqlEngine>> QtSqlEngine::open(
    const QString &driver, const QString &databaseName, std::chrono::milliseconds waitLimit)
{
    auto engine = create(driver);
    if (!engine)
        return engine;
    (*engine)->m_db.setDatabaseName(databaseName);
    if (driver == QStringLiteral("QODBC"))
        (*engine)->m_db.setConnectOptions(
            QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(wholeSeconds(waitLimit)));
    if (const Status opened = (*engine)->openDatabase(); !opened)
        return std::unexpected(opened.error());
    if (driver == QStringLiteral("QODBC"))
        (*engine)->setOdbcQueryTimeout(wholeSeconds(waitLimit));
    return engine;
}

Result<std::unique_ptr<QtSqlEngine>> QtSqlEngine::openEmbeddedReadOnly(const QString &path)
{
    auto engine = create(QStringLiteral("QSQLITE"));
    if (!engine)
        return engine;
    (*engine)->m_db.setDatabaseName(path);
    (*engine)->m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (const Status opened = (*engine)->openDatabase(); !opened)
        return std::unexpected(opened.error());
    return engine;
}

void QtSqlEngine::setOdbcQueryTimeout(qint64 seconds)
{
    // Set on the connection, the statements Qt allocates on it start with it (drivers that
    // run it on the client bound the wait; others pass it to the server). A driver that does
    // not take it is left as it is.
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return;
    const auto connection = *static_cast<const SQLHANDLE *>(handle.data());
    if (connection)
        (void)SQLSetConnectAttr(connection, SQL_ATTR_QUERY_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), SQL_IS_UINTEGER);
}

Result<std::unique_ptr<QtSqlEngine>> QtSqlEngine::openPostgres(
    const PgConnectionParameters &parameters, std::chrono::milliseconds waitLimit)
{
    auto engine = create(QStringLiteral("QPSQL"));
    if (!engine)
        return engine;
    (*engine)->m_watch = std::make_unique<StatementWatch>(waitLimit);
    QSqlDatabase &db = (*engine)->m_db;
    db.setHostName(parameters.host);
    db.setPort(parameters.port);
    db.setDatabaseName(parameters.databaseName);
    db.setUserName(parameters.userName);
    db.setPassword(parameters.password);
    // libpq's own bound on the connection and its login; a value in the connection text stands.
    QString options = parameters.options;
    const bool ownTimeout = !options.contains(QStringLiteral("connect_timeout="));
    const qint64 connectSeconds = qMax<qint64>(2, wholeSeconds(waitLimit));
    if (ownTimeout)
        options += QStringLiteral(" connect_timeout=%1").arg(connectSeconds);
    db.setConnectOptions(options.trimmed());
    QElapsedTimer took;
    took.start();
    Status opened = (*engine)->openDatabase();
    // libpq counts its connect_timeout in whole seconds of the clock: a failure that came a
    // second short of it or later is that bound run out, not a refusal.
    if (!opened && ownTimeout && took.elapsed() >= 1000 * (connectSeconds - 1))
        opened = std::unexpected(noAnswer(waitLimit));
    // The password is dropped from the connection's record once used, and can never reach a
    // message even if a server quoted it back.
    db.setPassword(QString());
    if (!opened) {
        Failure failure = opened.error();
        if (parameters.password.size() >= 4)
            failure.description.replace(parameters.password, QStringLiteral("********"));
        return std::unexpected(failure);
    }
    return engine;
}

StatementWatch::Guard QtSqlEngine::watched()
{
    const PGconn *connection = m_watch ? postgresConnection(m_db) : nullptr;
    return m_watch ? m_watch->watch(connection ? PQsocket(connection) : -1) : StatementWatch::Guard(nullptr, -1);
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
    if (m_watch && m_watch->expired())
        return noAnswer(m_watch->limit());
    // libpq's codes are SQLSTATEs (five characters, not numbers): the number would mean nothing.
    const int number = m_driver == QStringLiteral("QPSQL") ? DbErrorNumber::CallFailed
                                                           : engineFailureNumber(error.nativeErrorCode(), m_embedded);
    return Failure { number, description, m_driver };
}

Result<QueryResult> QtSqlEngine::openRecordset(const QString &sql, RecordsetMode mode)
{
    (void)mode; // both modes read the whole result once, forward only
    if (!m_db.isOpen())
        return fail(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto"), QStringLiteral("Tavelmor"));
    QSqlQuery query(m_db);
    // Forward only, Qt's PostgreSQL driver fetches row by row (libpq's single-row mode);
    // otherwise it takes the whole result in one reply, which is what is wanted here.
    query.setForwardOnly(m_driver != QStringLiteral("QPSQL"));
    const StatementWatch::Guard guard = watched();
    if (!query.exec(sql))
        return std::unexpected(failureFrom(query.lastError()));
    return readAll(query);
}

Result<QueryResult> QtSqlEngine::openBound(const BoundStatement &statement)
{
    if (!m_db.isOpen())
        return fail(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto"), QStringLiteral("Tavelmor"));
    QSqlQuery query(m_db);
    query.setForwardOnly(m_driver != QStringLiteral("QPSQL"));
    const StatementWatch::Guard guard = watched();
    if (const Status prepared = prepareBound(query, statement); !prepared)
        return std::unexpected(prepared.error());
    if (!query.exec())
        return std::unexpected(failureFrom(query.lastError()));
    return readAll(query);
}

Result<qint64> QtSqlEngine::executeBound(const BoundStatement &statement)
{
    if (!m_db.isOpen())
        return fail(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto"), QStringLiteral("Tavelmor"));
    if (m_driver == QStringLiteral("QPSQL")) {
        if (const Status clean = refuseNul(statement.values); !clean)
            return std::unexpected(clean.error());
        PGconn *connection = postgresConnection(m_db);
        if (const auto texts = postgresTextValues(statement.values); connection && texts) {
            const StatementWatch::Guard guard = watched();
            Result<qint64> changed = executePostgresParams(connection, statement.sql, *texts);
            if (!changed && m_watch->expired())
                return std::unexpected(failureFrom(QSqlError()));
            return changed;
        }
    }
    const StatementWatch::Guard guard = watched();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (const Status prepared = prepareBound(query, statement); !prepared)
        return std::unexpected(prepared.error());
    if (!query.exec())
        return std::unexpected(failureFrom(query.lastError()));
    return qint64(query.numRowsAffected());
}

Status QtSqlEngine::refuseNul(const QVariantList &values) const
{
    // Bound values reach PostgreSQL as C strings (libpq's parameters, or Qt's driver's EXECUTE
    // text): a NUL would end the value early, and PostgreSQL text cannot hold one anyway.
    if (m_driver != QStringLiteral("QPSQL"))
        return {};
    for (const QVariant &value : values) {
        if (value.typeId() == QMetaType::QString && value.toString().contains(QChar(u'\0')))
            return fail(DbErrorNumber::CallFailed,
                QStringLiteral("Valor com caractere nulo (NUL) recusado: o banco de dados não o grava"),
                QStringLiteral("Tavelmor"));
    }
    return {};
}

Status QtSqlEngine::prepareBound(QSqlQuery &query, const BoundStatement &statement) const
{
    if (const Status clean = refuseNul(statement.values); !clean)
        return clean;
    if (!query.prepare(statement.sql))
        return std::unexpected(failureFrom(query.lastError()));
    for (const QVariant &value : statement.values)
        query.addBindValue(value);
    return {};
}

Result<qint64> QtSqlEngine::executeBoundRows(const QString &sql, const QList<QVariantList> &rows)
{
    if (!m_db.isOpen())
        return fail(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto"), QStringLiteral("Tavelmor"));
    for (const QVariantList &values : rows) {
        if (const Status clean = refuseNul(values); !clean)
            return std::unexpected(clean.error());
    }
    // Parsed and planned once by the server; each row only sends its values.
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (const StatementWatch::Guard guard = watched(); !query.prepare(sql))
        return std::unexpected(failureFrom(query.lastError()));
    qint64 changed = 0;
    for (const QVariantList &values : rows) {
        for (qsizetype i = 0; i < values.size(); ++i)
            query.bindValue(int(i), values[i]);
        // Each row's round trip has the bound of its own: a long file is no stopped server.
        const StatementWatch::Guard guard = watched();
        if (!query.exec())
            return std::unexpected(failureFrom(query.lastError()));
        changed += qMax(query.numRowsAffected(), 0);
    }
    return changed;
}

Result<QueryResult> QtSqlEngine::readAll(QSqlQuery &query) const
{
    QueryResult result;
    const QSqlRecord record = query.record();
    const int count = record.count();
    for (int i = 0; i < count; ++i)
        result.columns.append(record.fieldName(i));
    // Qt's PostgreSQL driver rounds a time's fraction to milliseconds, which carries a row due
    // at 59.9995 s into the next minute, where its stamp would never find it. Date-times are
    // read as the server's own text instead, as the embedded database gives them.
    QList<int> serverTimeColumns;
    const PGresult *pg = m_driver == QStringLiteral("QPSQL") ? postgresResult(query) : nullptr;
    for (int i = 0; pg && i < count; ++i) {
        if (record.field(i).metaType().id() == QMetaType::QDateTime)
            serverTimeColumns.append(i);
    }
    while (query.next()) {
        QVariantList row;
        row.reserve(count);
        for (int i = 0; i < count; ++i) {
            const QVariant value = query.value(i);
            if (value.isNull())
                row.append(QVariant());
            else if (serverTimeColumns.contains(i))
                row.append(QString::fromLatin1(PQgetvalue(pg, query.at(), i)));
            else
                row.append(value);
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
    const StatementWatch::Guard guard = watched();
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return std::unexpected(failureFrom(query.lastError()));
    return {};
}

Status QtSqlEngine::beginTrans()
{
    const StatementWatch::Guard guard = watched();
    if (!m_db.transaction())
        return std::unexpected(failureFrom(m_db.lastError()));
    return {};
}

Status QtSqlEngine::commitTrans()
{
    const StatementWatch::Guard guard = watched();
    if (!m_db.commit())
        return std::unexpected(failureFrom(m_db.lastError()));
    return {};
}

Status QtSqlEngine::rollback()
{
    const StatementWatch::Guard guard = watched();
    if (!m_db.rollback())
        return std::unexpected(failureFrom(m_db.lastError()));
    return {};
}

bool QtSqlEngine::connectionLost()
{
    // The embedded database is a file: there is no connection to lose.
    if (m_embedded)
        return false;
    // A server connection the driver has closed by itself after a failure is gone, and so
    // is one whose wait ran out (its socket was shut down).
    if (!m_db.isOpen() || (m_watch && m_watch->expired()))
        return true;
    // The driver keeps the state of its link to the server; asking costs no round trip.
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid())
        return false;
    // libpq marks a connection it lost as bad.
    if (m_driver == QStringLiteral("QPSQL")) {
        const PGconn *connection = postgresConnection(m_db);
        return !connection || PQstatus(connection) == CONNECTION_BAD;
    }
    if (handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return false;
    const auto connection = *static_cast<const SQLHANDLE *>(handle.data());
    if (!connection)
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    const SQLRETURN asked = SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(asked) && dead == SQL_CD_TRUE;
}

/*
 * Holds the process's database connection and sends every statement through one DbEngine. open()
 * picks the engine by server type: an SQLite file, PostgreSQL over libpq, or ODBC. Each
 * pass-through calls ensureOpen first and checked() after, so a failure that leaves the connection
 * dead drops the engine and sets m_lost. The next statement outside a transaction then replays
 * open() with the saved text. The file also creates the embedded database's tables, reads the
 * server's clock from the parameter row, and writes numbers as four-decimal SQL text.
 */
#include "db/session.h"

#include "common/texthelpers.h"
#include "db/erpschema.h"
#include "db/pgconnection.h"
#include "db/qtsqlengine.h"

#include <QDir>
#include <QFileInfo>

namespace {

std::unexpected<Failure> notOpen()
{
    return fail(DbErrorNumber::NotOpen, QStringLiteral("Banco de dados não aberto"));
}

} // namespace

DatabaseSession::DatabaseSession() = default;
DatabaseSession::~DatabaseSession() = default;

// The prefix match ignores case, so "odbc;DSN=x" also loses it; text without the prefix passes
// unchanged.
QString odbcConnectionText(const QString &connectText)
{
    static const QString prefix = QStringLiteral("ODBC;");
    if (connectText.startsWith(prefix, Qt::CaseInsensitive))
        return connectText.mid(prefix.size());
    return connectText;
}

QString embeddedDatabasePath(const QString &connectText, const QString &baseDir)
{
    // Blanks are trimmed first; an absolute connectText keeps its own path, because
    // absoluteFilePath ignores baseDir for it, and cleanPath folds "." and ".." segments.
    return QDir::cleanPath(QDir(baseDir).absoluteFilePath(trimBlanks(connectText)));
}

Status DatabaseSession::open(const QString &connectText, const QString &baseDir)
{
    // The state is reset before any step can fail, so a failed opening leaves no engine. The text
    // and base directory are still kept for reopen().
    m_engine.reset();
    m_connectText = connectText;
    m_baseDir = baseDir;
    m_opened = false;
    m_lost = false;
    m_inTransaction = false;
    if (serverType == ServerType::Sqlite) {
        // The file is the ERP's database: a mistyped path must not become a new empty one
        // in which every step finds nothing to do.
        const QString path = embeddedDatabasePath(connectText, baseDir);
        if (!QFileInfo(path).isFile())
            return fail(ErrorNumber::FileNotFound,
                QStringLiteral("Arquivo do banco de dados não encontrado: %1").arg(QDir::toNativeSeparators(path)));
        auto engine = inspectOnly ? QtSqlEngine::openEmbeddedReadOnly(path)
                                  : QtSqlEngine::open(QStringLiteral("QSQLITE"), path);
        if (!engine)
            return std::unexpected(engine.error());
        // The busy wait is set through the session's own execute, after the engine is stored; the
        // journal mode and tables are left as the file has them.
        if (inspectOnly) {
            m_engine = std::move(*engine);
            m_opened = true;
            return execute(QStringLiteral("PRAGMA busy_timeout=%1").arg(sqliteBusyWaitMs));
        }
        // One commit per stamp or insert is the rule; a write-ahead log makes each commit a
        // single sync instead of several, and synchronous=FULL keeps every commit durable, so a
        // stamped row can never come back unstamped after a power cut (and be sent again).
        // The wait for a lock comes first: another program's write may hold the file as it opens.
        for (const QString &pragma : { QStringLiteral("PRAGMA busy_timeout=%1").arg(sqliteBusyWaitMs),
                 QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL") }) {
            if (const Status set = (*engine)->execute(pragma); !set)
                return set;
        }
        // Tables are made before the engine is handed over, so the session never serves a file
        // that lacks them.
        if (const Status created = createEmbeddedTables(**engine); !created)
            return created;
        m_engine = std::move(*engine);
        m_opened = true;
        return {};
    }
    if (serverType == ServerType::PostgreSql && !isOdbcConnectionText(connectText)) {
        // A parse failure returns before any connection is tried.
        const Result<PgConnectionParameters> parameters = parsePgConnectionText(connectText);
        if (!parameters)
            return std::unexpected(parameters.error());
        auto engine = QtSqlEngine::openPostgres(*parameters, m_waitLimit);
        if (!engine)
            return std::unexpected(engine.error());
        m_engine = std::move(*engine);
        return {};
    }
    // m_waitLimit bounds the login and each request only as far as the ODBC driver honours its
    // time-outs.
    auto engine = QtSqlEngine::open(QStringLiteral("QODBC"), odbcConnectionText(connectText), m_waitLimit);
    if (!engine)
        return std::unexpected(engine.error());
    m_engine = std::move(*engine);
    m_opened = true;
    return {};
}

void DatabaseSession::close()
{
    // Clearing m_opened and m_lost means neither reopen() nor ensureOpen() will bring this
    // connection back.
    m_engine.reset();
    m_opened = false;
    m_lost = false;
    m_inTransaction = false;
}

Status DatabaseSession::reopen()
{
    // While an engine exists there is nothing to do. Before any opening, or after close(), both
    // flags are false and the call fails with NotOpen.
    if (m_engine)
        return {};
    if (!m_opened && !m_lost)
        return notOpen();
    const QString connectText = m_connectText;
    const QString baseDir = m_baseDir;
    const Status opened = open(connectText, baseDir);
    // A failed attempt keeps the text, so that the next statement tries again.
    if (!opened)
        m_lost = true;
    return opened;
}

Status DatabaseSession::ensureOpen()
{
    if (m_engine)
        return {};
    // Reopening happens only after a loss and only outside a transaction. The transaction's
    // earlier work died with the old connection, so its remaining statements must not run alone on
    // a new one.
    if (!m_lost || m_inTransaction)
        return notOpen();
    return reopen();
}

template <typename T> T DatabaseSession::checked(T outcome)
{
    // Only a failed outcome asks the engine whether the connection died; a bad statement on a live
    // connection keeps its engine. Dropping the engine and setting m_lost lets the next ensureOpen
    // reopen.
    if (!outcome && m_engine && m_engine->connectionLost()) {
        m_engine.reset();
        m_lost = true;
    }
    return outcome;
}

void DatabaseSession::setEngine(std::unique_ptr<DbEngine> engine)
{
    m_engine = std::move(engine);
}

bool DatabaseSession::isOpen() const
{
    // False both with no engine and with an engine whose connection has closed.
    return m_engine && m_engine->isOpen();
}

Result<QueryResult> DatabaseSession::openRecordset(const QString &sql, RecordsetMode mode)
{
    if (const Status ready = ensureOpen(); !ready)
        return std::unexpected(ready.error());
    return checked(m_engine->openRecordset(sql, mode));
}

Status DatabaseSession::execute(const QString &sql)
{
    if (const Status ready = ensureOpen(); !ready)
        return ready;
    return checked(m_engine->execute(sql));
}

Result<QueryResult> DatabaseSession::openBound(const BoundStatement &statement)
{
    if (const Status ready = ensureOpen(); !ready)
        return std::unexpected(ready.error());
    return checked(m_engine->openBound(statement));
}

Result<qint64> DatabaseSession::executeBound(const BoundStatement &statement)
{
    if (const Status ready = ensureOpen(); !ready)
        return std::unexpected(ready.error());
    return checked(m_engine->executeBound(statement));
}

Result<qint64> DatabaseSession::executeBoundRows(const QString &sql, const QList<QVariantList> &rows)
{
    if (const Status ready = ensureOpen(); !ready)
        return std::unexpected(ready.error());
    return checked(m_engine->executeBoundRows(sql, rows));
}

Status DatabaseSession::beginTrans()
{
    if (const Status ready = ensureOpen(); !ready)
        return ready;
    Status begun = checked(m_engine->beginTrans());
    // The flag follows the begin's outcome, so a failed begin does not block a later reopen.
    m_inTransaction = begun.has_value();
    return begun;
}

Status DatabaseSession::commitTrans()
{
    // The flag is cleared first, even without an engine, so a commit after a lost connection ends
    // the transaction and lets the next statement reopen.
    m_inTransaction = false;
    if (!m_engine)
        return notOpen();
    return checked(m_engine->commitTrans());
}

Status DatabaseSession::rollback()
{
    // A lost connection took the transaction with it: the server has undone it already.
    m_inTransaction = false;
    if (!m_engine)
        return notOpen();
    return checked(m_engine->rollback());
}

Status DatabaseSession::executeInTransaction(const QString &sql)
{
    if (const Status begun = beginTrans(); !begun)
        return begun;
    // The commit runs only after a successful execute. Either failure leads to a rollback whose
    // own result is discarded, so the first failure is the one returned.
    Status done = execute(sql);
    if (done)
        done = commitTrans();
    if (!done)
        (void)rollback();
    return done;
}

Result<qint64> DatabaseSession::executeBoundInTransaction(const BoundStatement &statement)
{
    if (const Status begun = beginTrans(); !begun)
        return std::unexpected(begun.error());
    Result<qint64> done = executeBound(statement);
    if (done) {
        if (const Status committed = commitTrans(); !committed)
            done = std::unexpected(committed.error());
    }
    // This also covers a failed commit, so the transaction is always ended one way or the other.
    if (!done)
        (void)rollback();
    return done;
}

namespace {

// What goes with a table made here (never with the ERP's own): the indexes the passes' reads
// want, and the parameter row the server's time is read from.
QStringList madeAlongside(const ErpTable &table)
{
    // The index serves reads of pending events by DATAEFE and DATAENVIO.
    if (table.name == QLatin1String(ErpTableName::Events))
        return { QStringLiteral("CREATE INDEX GRLAEVML_PENDENTES ON GRLAEVML (DATAEFE, DATAENVIO)") };
    if (table.name == QLatin1String(ErpTableName::Parameters)) {
        // The first two entries of erpParameterRow() fill the key columns. serverNowQuery searches
        // for the same pair, so the server-time read finds this row.
        const QStringList row = erpParameterRow();
        return { QStringLiteral("INSERT INTO GRLATABS (ATABS_TABELA, ATABS_CODIGO_ALFA) VALUES ('%1', '%2')")
                     .arg(row[0], row[1]) };
    }
    if (table.name == QLatin1String(ErpTableName::Rates))
        return { QStringLiteral("CREATE INDEX GRLACOTA_MOEDA_DATA ON GRLACOTA (ACOTA_MOEDA_COTA, ACOTA_DATA_COTA)") };
    return {};
}

Result<bool> tableExists(DbEngine &engine, const QString &name)
{
    // Names of tables ignore case in SQLite; the ERP may have written them in any case.
    const Result<QueryResult> found = engine.openRecordset(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower('")
        + QString(name).replace(QLatin1Char('\''), QStringLiteral("''")) + QStringLiteral("')"));
    if (!found)
        return std::unexpected(found.error());
    return !found->isEmpty();
}

} // namespace

Status createEmbeddedTables(DbEngine &engine)
{
    // All creations share one transaction: any failure goes through abandon, which rolls back the
    // tables already made in this call before returning the failure.
    if (const Status begun = engine.beginTrans(); !begun)
        return begun;
    const auto abandon = [&engine](const Failure &failure) -> Status {
        (void)engine.rollback();
        return std::unexpected(failure);
    };
    for (const ErpTable &table : erpTables()) {
        const Result<bool> exists = tableExists(engine, table.name);
        if (!exists)
            return abandon(exists.error());
        // A table the file already has is the ERP's and is used as it is.
        if (*exists)
            continue;
        // CREATE TABLE comes first, then that table's index or parameter row, which need the table
        // to exist.
        for (const QString &sql : QStringList { embeddedCreateTable(table) } + madeAlongside(table)) {
            if (const Status done = engine.execute(sql); !done)
                return abandon(done.error());
        }
    }
    return engine.commitTrans();
}

QString serverNowQuery(const SqlDialect &dialect)
{
    const QStringList row = erpParameterRow();
    // The time expression comes from the dialect. The row is chosen by the same key pair that
    // madeAlongside inserts.
    return QStringLiteral("SELECT ") + dialect.nowColumn() + QStringLiteral("  FROM GRLATABS ")
        + QStringLiteral(" WHERE ATABS_TABELA = '") + row[0] + QStringLiteral("' ")
        + QStringLiteral("  AND  ATABS_CODIGO_ALFA = '") + row[1] + QStringLiteral("' ");
}

QString serverNowFailureText(const Failure &failure)
{
    return databaseFailureText(failure,
        QStringLiteral(
            " Erro na conexão com o Banco de dados para a obtenção de informação, verifique os parâmetros."));
}

Result<QDateTime> readServerNow(DatabaseSession &session)
{
    const Result<QueryResult> result = session.openRecordset(serverNowQuery(session.dialect()));
    if (!result)
        return std::unexpected(result.error());
    // No parameter row gives an invalid date-time rather than a failure, and the caller falls back
    // to its own clock.
    if (result->isEmpty())
        return QDateTime();
    const QVariant agora = result->value(0, QStringLiteral("Agora"));
    const QDateTime now = dbDateTime(agora);
    // A value that does not convert fails with InvalidArgument and the raw text, so the caller
    // sees what the server sent.
    if (!now.isValid())
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("Data e hora do servidor ilegível: ") + dbText(agora));
    return now;
}

namespace {

bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// A value as the old runtime turned numbers into text: decimal comma, no grouping.
QString localeNumberText(const QVariant &value)
{
    if (value.isNull())
        return {};
    // Floating values get up to 15 significant digits, with the point swapped for a comma: 1234.5
    // gives "1234,5". Integers and all other types use toString.
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return QString::number(value.toDouble(), 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
    if (isNumber(value))
        return value.toString();
    return value.toString();
}

// The number at the start of a text, '.' as decimal point, blanks ignored; 0 when none.
double leadingNumber(const QString &text)
{
    // Blanks are removed first, so "1 234.5" reads as 1234.5.
    QString s;
    for (QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\n')
            s.append(c);
    }
    qsizetype i = 0;
    const auto digits = [&s, &i] {
        const qsizetype from = i;
        // Only ASCII digits count; other Unicode digits end the number.
        while (i < s.size() && s[i].isDigit() && s[i].unicode() < 128)
            ++i;
        return i - from;
    };
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        ++i;
    qsizetype count = digits();
    if (i < s.size() && s[i] == u'.') {
        ++i;
        count += digits();
    }
    // With no digit before or after the point, as in "abc" or ".", the result is 0.
    if (count == 0)
        return 0.0;
    qsizetype end = i;
    // A 'd' or 'D' exponent is read as 'e' and kept only when digits follow: "2.5D3" gives 2500,
    // while "2.5e" gives 2.5.
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E' || s[i] == u'd' || s[i] == u'D')) {
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        if (digits() > 0)
            end = i;
    }
    QString number = s.left(end);
    number.replace(QLatin1Char('d'), QLatin1Char('e')).replace(QLatin1Char('D'), QLatin1Char('e'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace

QVariant pointDecimalValue(const QVariant &value, const QString &separator)
{
    // Only a "." separator converts; any other separator returns the value unchanged.
    if (separator != QStringLiteral("."))
        return value;
    const QString text = value.toString();
    // The scan runs from the end. A comma met before any point leaves the value as it is, so
    // "1.234,5" stays text, while "12.5" becomes 12.5 and "abc" becomes 0.
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        if (text[i] == u',')
            return value;
        if (text[i] == u'.')
            break;
    }
    return QVariant(leadingNumber(text));
}

QString sqlNumberText(const QVariant &value, const QString &separator)
{
    // Any separator other than "." gives a comma; zero is then "0,0000", and "0.0000" otherwise.
    const QChar mark = separator == QStringLiteral(".") ? QLatin1Char('.') : QLatin1Char(',');
    const QString zero = QStringLiteral("0") + mark + QStringLiteral("0000");

    QString t = trimBlanks(localeNumberText(value));
    if (t.isEmpty())
        return zero;
    // Only digits and the two marks are accepted; any other character yields zero.
    for (QChar c : t) {
        if (!QStringLiteral("0123456789,.").contains(c))
            return zero;
    }
    // With both marks present the later one is the decimal mark and the other groups digits.
    const qsizetype lastPoint = t.lastIndexOf(QLatin1Char('.'));
    const qsizetype lastComma = t.lastIndexOf(QLatin1Char(','));
    QChar decimal;
    // With both marks present, "1.234,56" takes ',' as the decimal mark, and dropping the points
    // leaves "1234,56".
    if (lastPoint >= 0 && lastComma >= 0) {
        decimal = lastPoint > lastComma ? QLatin1Char('.') : QLatin1Char(',');
        t.remove(lastPoint > lastComma ? QLatin1Char(',') : QLatin1Char('.'));
    } else if (lastPoint >= 0) {
        decimal = QLatin1Char('.');
    } else if (lastComma >= 0) {
        decimal = QLatin1Char(',');
    }
    QString whole = t;
    QString fraction;
    if (!decimal.isNull()) {
        // Two of the decimal mark left after grouping is removed, as in "1,234,567", has no single
        // reading and yields zero.
        if (t.count(decimal) > 1)
            return zero;
        whole = t.section(decimal, 0, 0);
        fraction = t.section(decimal, 1);
    }
    // A lone mark such as "." leaves both parts empty.
    if (whole.isEmpty() && fraction.isEmpty())
        return zero;

    // Rounded half up on the decimal digits themselves, so no binary fraction creeps in.
    fraction = fraction.leftJustified(5, QLatin1Char('0'));
    QString digits = whole + fraction.left(4);
    // A fifth decimal of 5 or more carries through the digits. With "9.99995", digits "99999"
    // become "00000", a 1 is prepended, and the result is "10.0000".
    if (fraction[4] >= u'5') {
        qsizetype i = digits.size() - 1;
        while (i >= 0 && digits[i] == u'9')
            digits[i--] = u'0';
        if (i >= 0)
            digits[i] = QChar(digits[i].unicode() + 1);
        else
            digits.prepend(QLatin1Char('1'));
    }
    QString integer = digits.left(digits.size() - 4);
    // Leading zeros are dropped and an empty whole part becomes "0": ",5" gives "0.5000" with a
    // "." separator.
    while (integer.size() > 1 && integer.startsWith(QLatin1Char('0')))
        integer.remove(0, 1);
    if (integer.isEmpty())
        integer = QStringLiteral("0");
    return integer + mark + digits.right(4);
}

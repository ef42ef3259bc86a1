#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A throw-away PostgreSQL 15 server for the tests: a cluster made by initdb in a temporary
// directory, started by pg_ctl on a free loopback port (as the postgres user when the tests
// run as root, since the server refuses root), stopped and removed on destruction.
class PgServer {
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Creates the cluster, starts it and creates the database; on failure `error` says why.
    bool start(QString *error = nullptr);
    void stop();
    // Starts the stopped server again on the same data and port, as after a restart of the
    // machine's server: connections made before the stop are dead.
    bool restart(QString *error = nullptr);

    [[nodiscard]] bool isRunning() const { return m_running; }
    // Stops the server's main process and every process it started (backends, writers) with
    // SIGSTOP: a server whose kernel still accepts connections and whose processes answer
    // nothing. thaw() lets them go on (the destructor too).
    bool freeze(QString *error = nullptr);
    void thaw();
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString databaseName() const { return QStringLiteral("tavelmor"); }

    // The connection string for QODBC through unixODBC and psqlODBC.
    [[nodiscard]] QString odbcConnectionString() const;
    // The same server as a libpq connection string, for Qt's PostgreSQL driver.
    [[nodiscard]] QString libpqConnectionString() const;

    // A role that may log in over TCP only with its password (every other role is trusted).
    [[nodiscard]] static QString passwordRole() { return QStringLiteral("tavelmor_senha"); }

    // Runs SQL with psql, independently of the code under test. The output is psql's
    // unaligned, tuples-only text (fields separated by '|').
    bool psql(const QString &sql, QString *output = nullptr, QString *error = nullptr) const;

private:
    bool run(const QString &program, const QStringList &arguments, bool asServerUser, QString *output, QString *error,
        int timeoutMs = 120000) const;
    [[nodiscard]] QString tool(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataDir;
    QString m_binDir;
    quint16 m_port = 0;
    bool m_running = false;
    bool m_asRoot = false;
    QList<qint64> m_frozen;
};

/*
 * Runs the token endpoint Python script as a child process on a loopback port. The test talks to
 * it through files in a private temporary folder: the script logs each request to requests.log and
 * takes canned error replies from the same folder. start must come before url, because the port is
 * learned from the script's first output line. stop, which the destructor also calls, kills the
 * process.
 */
#include "tokenserver.h"

#include <QFile>
#include <QJsonDocument>

TokenServer::TokenServer() = default;

TokenServer::~TokenServer()
{
    stop();
}

bool TokenServer::start(const Options &options, QString *error)
{
    QStringList arguments = { QStringLiteral(TAVELMOR_TEST_SUPPORT_DIR "/token_server.py"), QStringLiteral("--log"),
        m_dir.filePath(QStringLiteral("requests.log")), QStringLiteral("--canned"), m_dir.path(),
        QStringLiteral("--client-id"), options.clientId, QStringLiteral("--client-secret"), options.clientSecret,
        QStringLiteral("--expires-in"), QString::number(options.expiresIn) };
    for (const QString &token : options.refreshTokens)
        arguments << QStringLiteral("--refresh-token") << token;
    if (options.rotate)
        arguments << QStringLiteral("--rotate");
    // HTTPS is chosen by certFile alone; keyFile is passed on as given.
    m_tls = !options.certFile.isEmpty();
    if (m_tls)
        arguments << QStringLiteral("--cert") << options.certFile << QStringLiteral("--key") << options.keyFile;
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        *error = QStringLiteral("python3 did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray line;
    // Reads until a full line arrives or 10 seconds pass with no output. For example, "PORT
    // 41234\n" yields port 41234, and a zero or unparsable number makes start return false.
    while (!line.contains('\n') && m_process.waitForReadyRead(10000))
        line += m_process.readAll();
    if (!line.startsWith("PORT ")) {
        *error = QStringLiteral("the token endpoint stand-in did not report its port: ") + QString::fromUtf8(line);
        stop();
        return false;
    }
    m_port = static_cast<quint16>(line.mid(5).trimmed().toUInt());
    return m_port != 0;
}

void TokenServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString TokenServer::url(const QString &path) const
{
    return QStringLiteral("%1://127.0.0.1:%2/%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(path);
}

void TokenServer::setErrorReply(const QByteArray &json, int status)
{
    // Overwrites error.json and error.status in the folder passed as --canned. A file that cannot
    // be opened is left as it was.
    QFile body(m_dir.filePath(QStringLiteral("error.json")));
    if (body.open(QIODevice::WriteOnly | QIODevice::Truncate))
        body.write(json);
    QFile code(m_dir.filePath(QStringLiteral("error.status")));
    if (code.open(QIODevice::WriteOnly | QIODevice::Truncate))
        code.write(QByteArray::number(status));
}

QList<QJsonObject> TokenServer::requests() const
{
    QList<QJsonObject> list;
    QFile log(m_dir.filePath(QStringLiteral("requests.log")));
    if (!log.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            list.append(QJsonDocument::fromJson(line).object());
    }
    return list;
}

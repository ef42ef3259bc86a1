/*
 * Runs ptax_server.py under python3 as a child process and talks to it only through a temporary
 * directory and a loopback port. start() hands the script that directory both for its request log
 * and as the canned-reply folder, then reads the script's first output line to learn the port.
 * serviceUrl() builds addresses on that port, setCannedReply() writes reply files into the folder,
 * and requests() and clearRequests() read and delete the log the script appends to. buyingRate()
 * computes the same rate formula, so tests can predict the values served.
 */
#include "ptaxserver.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

PtaxServer::PtaxServer() = default;

PtaxServer::~PtaxServer()
{
    stop();
}

bool PtaxServer::start(QString *error, const QString &certFile, const QString &keyFile)
{
    // HTTPS is chosen by the certificate alone; the key file is passed only alongside it.
    m_tls = !certFile.isEmpty();
    QStringList arguments = { QStringLiteral(TAVELMOR_TEST_SUPPORT_DIR "/ptax_server.py"), QStringLiteral("--log"),
        m_dir.filePath(QStringLiteral("requests.log")), QStringLiteral("--canned"), m_dir.path() };
    if (m_tls)
        arguments << QStringLiteral("--cert") << certFile << QStringLiteral("--key") << keyFile;
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(arguments);
    // Only stdout is captured, so the port line is not mixed with the script's diagnostics, which
    // go to the test's own stderr.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("python3 did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray line;
    // Reads until a newline has arrived or 10 s pass with no output; a script that exits early
    // ends the loop with whatever it printed.
    while (!line.contains('\n') && m_process.waitForReadyRead(10000))
        line += m_process.readAll();
    if (!line.startsWith("PORT ")) {
        if (error)
            *error = QStringLiteral("the rate service stand-in did not report its port: ") + QString::fromUtf8(line);
        stop();
        return false;
    }
    // Example: "PORT 41234\n" gives "41234\n" after mid(5), trimmed and read as 41234; text that
    // is not a number yields 0, and start() returns false.
    m_port = static_cast<quint16>(line.mid(5).trimmed().toUInt());
    return m_port != 0;
}

void PtaxServer::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        // kill() rather than terminate(); the destructor relies on this to end the script. m_port
        // keeps its last value.
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString PtaxServer::serviceUrl(const QString &kind) const
{
    return QStringLiteral("%1://127.0.0.1:%2/%3/servico/PTAX/versao/v1/odata/"
                          "CotacaoMoedaPeriodo(moeda=@moeda,dataInicial=@dataInicial,"
                          "dataFinalCotacao=@dataFinalCotacao)?")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(kind);
}

void PtaxServer::setCannedReply(const QString &name, const QByteArray &body, int status)
{
    // Writes <name>.body and <name>.status into the --canned directory; a file that cannot be
    // opened is skipped silently. The status is decimal text, so 404 is stored as "404".
    QFile bodyFile(m_dir.filePath(name + QStringLiteral(".body")));
    if (bodyFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        bodyFile.write(body);
    QFile statusFile(m_dir.filePath(name + QStringLiteral(".status")));
    if (statusFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        statusFile.write(QByteArray::number(status));
}

QList<QJsonObject> PtaxServer::requests() const
{
    QList<QJsonObject> list;
    QFile log(m_dir.filePath(QStringLiteral("requests.log")));
    // No log yet, because nothing was received or clearRequests() removed it, gives an empty list.
    if (!log.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray &line : log.readAll().split('\n')) {
        // One JSON object per line; a line that does not parse as an object becomes an empty
        // QJsonObject.
        if (!line.trimmed().isEmpty())
            list.append(QJsonDocument::fromJson(line).object());
    }
    return list;
}

void PtaxServer::clearRequests()
{
    QFile::remove(m_dir.filePath(QStringLiteral("requests.log")));
}

double PtaxServer::buyingRate(const QDate &day)
{
    // Python's date.toordinal() counts 0001-01-01 as day 1.
    const qint64 ordinal = day.toJulianDay() - QDate(1, 1, 1).toJulianDay() + 1;
    // Worked value: an ordinal ending in 123 gives 5 + 123/10000 = 5.0123, so for dates from year
    // 1 on the rate lies between 5.0000 and 5.0999.
    return 5 + static_cast<double>(ordinal % 1000) / 10000;
}

bool makeSelfSignedCertificate(const QString &dir, QString *certFile, QString *keyFile, QString *error)
{
    *certFile = QDir(dir).filePath(QStringLiteral("cert.pem"));
    *keyFile = QDir(dir).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
            QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
            QStringLiteral("-keyout"), *keyFile, QStringLiteral("-out"), *certFile });
    // The channels are merged, so readAll() holds openssl's diagnostics for the error text.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl failed: ") + QString::fromUtf8(openssl.readAll());
        return false;
    }
    return true;
}

/*
 * Creates a short-lived certificate authority and a server certificate signed by it, by running
 * openssl three times in dir. First the extension file is written. Then the three runs are
 * chained, each needing the files the previous run left. The paths are filled in only when all
 * three succeed.
 */
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// Runs openssl with dir as its working directory, so the relative file names in arguments land
// there. Stderr is merged into the output, so a failure's text includes openssl's complaint,
// prefixed by the subcommand such as "req".
bool openssl(const QString &dir, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Success needs the process to finish within 60 seconds, exit normally and return 0. A crash
    // or a time-out counts as failure.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    if (error)
        *error = QStringLiteral("openssl %1: %2").arg(arguments.first(), QString::fromUtf8(process.readAll()));
    return false;
}

} // namespace

bool makeTestCertificates(const QString &dir, TestCertificates *certificates, QString *error)
{
    // These options are shared by both key-making requests: a new P-256 elliptic-curve key,
    // written without a passphrase.
    const QStringList ec { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
    QFile extensions(QDir(dir).filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                            "extendedKeyUsage=serverAuth\n")
            < 0) {
        if (error)
            *error = extensions.errorString();
        return false;
    }
    extensions.close();
    // The && chain stops at the first failing step, so error holds that step's output. The steps
    // are: the self-signed CA valid two days, then the server key and its request, then the CA
    // signing that request with server.ext. The -CAcreateserial option also leaves a serial file
    // in dir.
    const bool made = openssl(dir,
                          QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ec
                              + QStringList { QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                  QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"),
                                  QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=Tavelmor test CA"),
                                  QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                  QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
                          error)
        && openssl(dir,
            QStringList { QStringLiteral("req") } + ec
                + QStringList { QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                    QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1") },
            error)
        && openssl(dir,
            { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                QStringLiteral("server.ext") },
            error);
    if (!made)
        return false;
    // certificates is dereferenced without a check and is written only on success.
    certificates->caFile = QDir(dir).filePath(QStringLiteral("ca.pem"));
    certificates->certFile = QDir(dir).filePath(QStringLiteral("server.pem"));
    certificates->keyFile = QDir(dir).filePath(QStringLiteral("server.key"));
    return true;
}

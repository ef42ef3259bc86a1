#pragma once

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The rate service stand-in (ptax_server.py) on a free loopback port, for the rate tests.
class PtaxServer {
public:
    PtaxServer();
    ~PtaxServer();
    PtaxServer(const PtaxServer &) = delete;
    PtaxServer &operator=(const PtaxServer &) = delete;

    // With a certificate and key the server speaks HTTPS.
    bool start(QString *error, const QString &certFile = {}, const QString &keyFile = {});
    void stop();

    [[nodiscard]] quint16 port() const { return m_port; }
    // A service address ending in "?" whose first path segment picks the reply (see the script).
    [[nodiscard]] QString serviceUrl(const QString &kind = QStringLiteral("olinda")) const;

    // Canned replies: body and status for the path segment "canned/<name>".
    void setCannedReply(const QString &name, const QByteArray &body, int status = 200);

    // The requests received so far: method, path, headers (names in lower case), body.
    [[nodiscard]] QList<QJsonObject> requests() const;
    void clearRequests();

    // The buying rate the stand-in gives for a day; the selling rate is 0.0006 above it.
    static double buyingRate(const QDate &day);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tls = false;
};

// A throw-away self-signed certificate for 127.0.0.1 made with openssl.
bool makeSelfSignedCertificate(const QString &dir, QString *certFile, QString *keyFile, QString *error);

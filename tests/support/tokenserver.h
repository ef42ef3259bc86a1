#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The token endpoint stand-in (token_server.py) on a free loopback port.
class TokenServer {
public:
    struct Options {
        QString clientId = QStringLiteral("app-id");
        QString clientSecret = QStringLiteral("app-secret");
        QStringList refreshTokens; // the ones it takes at first
        bool rotate = false; // each refresh token is used up and replaced
        int expiresIn = 3600; // 0: the reply says nothing about expiry
        QString certFile; // with keyFile: HTTPS
        QString keyFile;
    };

    TokenServer();
    ~TokenServer();
    TokenServer(const TokenServer &) = delete;
    TokenServer &operator=(const TokenServer &) = delete;

    bool start(const Options &options, QString *error);
    void stop();

    // http(s)://127.0.0.1:<port>/<path>; "token" is the endpoint, the others see the script.
    [[nodiscard]] QString url(const QString &path = QStringLiteral("token")) const;
    // What /error answers.
    void setErrorReply(const QByteArray &json, int status = 400);

    // The requests so far: method, path, contentType, form (an object of the fields).
    [[nodiscard]] QList<QJsonObject> requests() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_tls = false;
};

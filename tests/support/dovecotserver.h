#pragma once

#include "testcertificates.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real IMAP server for the tests: Dovecot with a configuration of its own in a temporary
// directory (no system configuration read), on free loopback ports, TLS with a test authority,
// one passwd-file user and a Maildir. It runs as an ordinary user: the dovecot user when the
// tests run as root, else the tests' own. Stopped by the destructor.
class DovecotServer {
public:
    // One message as it lies in the Maildir, read without asking the server.
    struct Stored {
        QString folder; // "INBOX", or the IMAP name ("Tavelmor/Processadas")
        QByteArray messageId; // without angle brackets
        QString flags; // Maildir flag letters: "S" seen, "T" deleted, ...; empty: unseen
    };

    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;

    bool start(QString *error);
    void stop();

    [[nodiscard]] quint16 imapsPort() const { return m_imapsPort; }
    [[nodiscard]] quint16 imapPort() const { return m_imapPort; } // STARTTLS offered
    [[nodiscard]] QString caFile() const { return m_certificates.caFile; }
    [[nodiscard]] QString user() const { return QStringLiteral("caixa@empresa.test"); }
    // The password, which is also the one bearer token the server takes over XOAUTH2.
    [[nodiscard]] QString password() const { return QStringLiteral("segredo-de-teste"); }
    [[nodiscard]] QString imapsUrl(const QString &folder = QStringLiteral("INBOX")) const;

    // Puts a message in a folder as a new, unseen one (or seen, as a person had read it).
    bool deliver(const QByteArray &raw, const QString &folder = QStringLiteral("INBOX"), bool seen = false);
    [[nodiscard]] QList<Stored> stored() const;
    [[nodiscard]] QString log() const;

private:
    bool writeConfiguration(QString *error);
    bool waitUntilListening(QString *error);
    [[nodiscard]] QString folderDir(const QString &folder) const;
    void handOver(const QString &path) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    TestCertificates m_certificates;
    quint16 m_imapsPort = 0;
    quint16 m_imapPort = 0;
    QString m_runUser;
    uint m_runUid = 0;
    uint m_runGid = 0;
    int m_delivered = 0;
};

#pragma once

#include "config/settings.h"

#include <QList>
#include <QObject>
#include <QString>

class QComboBox;
class QLineEdit;
class QWidget;

// The relay's part of the settings dialog: TLS mode, CA file, send limit and the login kind
// with the fields each kind needs (the password for Senha, the token endpoint and client
// for OAuth 2.0).
class RelayFields {
public:
    struct Controls {
        QComboBox *security = nullptr;
        QLineEdit *caFile = nullptr;
        QLineEdit *sendLimit = nullptr;
        QComboBox *authentication = nullptr;
        QLineEdit *tokenUrl = nullptr;
        QLineEdit *clientId = nullptr;
        QLineEdit *clientSecret = nullptr;
        QLineEdit *scope = nullptr;
        QLineEdit *refreshToken = nullptr;
        QList<QWidget *> passwordOnly; // shown for Senha only (the password and its caption)
        QList<QWidget *> oauthOnly; // shown for OAuth 2.0 only
    };

    struct Problem {
        QString message;
        QWidget *control = nullptr;
    };

    explicit RelayFields(const Controls &controls);
    ~RelayFields();
    RelayFields(const RelayFields &) = delete;
    RelayFields &operator=(const RelayFields &) = delete;

    void show(const Settings &settings);
    // Writes the fields into settings; a choice left as read keeps the value as stored.
    void fill(Settings &settings) const;
    // The first value --set would refuse, or a field OAuth 2.0 cannot do without. settingsPath:
    // where a relative CertificadoCA is found from.
    [[nodiscard]] Problem firstProblem(const QString &settingsPath) const;
    [[nodiscard]] bool holds(const QLineEdit *field) const;
    // Where Enter in one of these fields goes; nullptr after the last one (on to saving).
    [[nodiscard]] QWidget *nextAfter(const QLineEdit *field) const;

    [[nodiscard]] bool oauthChosen() const;
    [[nodiscard]] QList<QLineEdit *> secrets() const;
    [[nodiscard]] QList<QComboBox *> choices() const;

private:
    void showMatchingFields();

    Controls m_c;
    QString m_securityRead;
    QString m_authenticationRead;
    QMetaObject::Connection m_choiceWatch;
};

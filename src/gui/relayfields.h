#pragma once

#include <QList>
#include <QMetaObject>
#include <QString>

class QComboBox;
class QLineEdit;
class QWidget;

// The relay's part of the settings dialog: the choices of TLS mode and login kind, and the
// fields each login kind uses (the password for Senha, the token endpoint and client for
// OAuth 2.0). The fields of the other kind stay in place, disabled, so the dialog keeps its
// layout and size whichever is chosen.
class RelayFields {
public:
    struct Controls {
        QComboBox *security = nullptr;
        QComboBox *authentication = nullptr;
        QLineEdit *caFile = nullptr;
        QLineEdit *tokenUrl = nullptr;
        QLineEdit *clientId = nullptr;
        QList<QWidget *> passwordOnly; // used for Senha only (the password and its caption)
        QList<QWidget *> oauthOnly; // used for OAuth 2.0 only
    };

    struct Problem {
        QString message;
        QWidget *control = nullptr;
    };

    explicit RelayFields(const Controls &controls);
    ~RelayFields();
    RelayFields(const RelayFields &) = delete;
    RelayFields &operator=(const RelayFields &) = delete;

    // A CA file the mailer cannot use, or a field OAuth 2.0 cannot do without. settingsPath:
    // where a relative CertificadoCA is found from.
    [[nodiscard]] Problem firstProblem(const QString &settingsPath) const;

    [[nodiscard]] bool oauthChosen() const;
    [[nodiscard]] QList<QComboBox *> choices() const;

private:
    void enableMatchingFields();

    Controls m_c;
    QMetaObject::Connection m_choiceWatch;
};

#include "gui/relayfields.h"

#include "common/texthelpers.h"
#include "config/settingchecks.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

const QString kOAuth2 = QStringLiteral("OAUTH2");

// The item whose value is this stored text (any case, blank the default), or the first.
int indexOfValue(const QComboBox *box, const QString &stored)
{
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemData(i).toString().compare(stored.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return 0;
}

// A stored value the choice shows unchanged is written back as it was (blank stays blank).
QString chosenValue(const QComboBox *box, const QString &read)
{
    return box->currentIndex() == indexOfValue(box, read) ? read : box->currentData().toString();
}

} // namespace

RelayFields::RelayFields(const Controls &controls)
    : m_c(controls)
{
    for (const QString &mode : smtpSecurityModes())
        m_c.security->addItem(mode, mode);
    m_c.authentication->addItem(QStringLiteral("Senha"), smtpAuthenticationModes().at(0));
    m_c.authentication->addItem(QStringLiteral("OAuth 2.0"), kOAuth2);
    m_choiceWatch = QObject::connect(
        m_c.authentication, &QComboBox::currentIndexChanged, m_c.authentication, [this] { showMatchingFields(); });
    showMatchingFields();
}

RelayFields::~RelayFields()
{
    // The controls belong to the dialog and outlive this part of it.
    QObject::disconnect(m_choiceWatch);
}

bool RelayFields::oauthChosen() const
{
    return m_c.authentication->currentData().toString() == kOAuth2;
}

void RelayFields::showMatchingFields()
{
    const bool oauth = oauthChosen();
    for (QWidget *widget : std::as_const(m_c.passwordOnly))
        widget->setVisible(!oauth);
    for (QWidget *widget : std::as_const(m_c.oauthOnly))
        widget->setVisible(oauth);
}

void RelayFields::show(const Settings &s)
{
    m_securityRead = s.SegurancaSmtp;
    m_authenticationRead = s.AutenticacaoSmtp;
    m_c.security->setCurrentIndex(indexOfValue(m_c.security, s.SegurancaSmtp));
    m_c.authentication->setCurrentIndex(indexOfValue(m_c.authentication, s.AutenticacaoSmtp));
    m_c.caFile->setText(s.CertificadoCA);
    m_c.sendLimit->setText(s.LimiteEnvio);
    m_c.tokenUrl->setText(s.OAuthUrl);
    m_c.clientId->setText(s.OAuthCliente);
    m_c.clientSecret->setText(s.OAuthSegredo);
    m_c.scope->setText(s.OAuthEscopo);
    m_c.refreshToken->setText(s.OAuthRenovacao);
    showMatchingFields();
}

void RelayFields::fill(Settings &s) const
{
    s.SegurancaSmtp = chosenValue(m_c.security, m_securityRead);
    s.AutenticacaoSmtp = chosenValue(m_c.authentication, m_authenticationRead);
    s.CertificadoCA = m_c.caFile->text();
    s.LimiteEnvio = m_c.sendLimit->text();
    s.OAuthUrl = m_c.tokenUrl->text();
    s.OAuthCliente = m_c.clientId->text();
    s.OAuthSegredo = m_c.clientSecret->text();
    s.OAuthEscopo = m_c.scope->text();
    s.OAuthRenovacao = m_c.refreshToken->text();
}

RelayFields::Problem RelayFields::firstProblem(const QString &settingsPath) const
{
    Settings entered;
    entered.CertificadoCA = m_c.caFile->text();
    if (const SettingProblem problem = checkCaCertificateFile(entered, settingsPath); problem.isProblem())
        return { problem.message, m_c.caFile };
    for (const auto &[key, field] : { std::pair { QStringLiteral("LimiteEnvio"), m_c.sendLimit },
             std::pair { QStringLiteral("OAuthUrl"), m_c.tokenUrl } }) {
        if (const SettingProblem problem = checkSettingValue(key, field->text()); problem.isProblem())
            return { problem.message, field };
    }
    if (!oauthChosen())
        return {};
    if (isBlank(m_c.tokenUrl->text()))
        return { QStringLiteral("Informe a URL do token OAuth"), m_c.tokenUrl };
    if (isBlank(m_c.clientId->text()))
        return { QStringLiteral("Informe o cliente OAuth (client id)"), m_c.clientId };
    return {};
}

bool RelayFields::holds(const QLineEdit *field) const
{
    return field == m_c.caFile || field == m_c.sendLimit || field == m_c.tokenUrl || field == m_c.clientId
        || field == m_c.clientSecret || field == m_c.scope || field == m_c.refreshToken;
}

QWidget *RelayFields::nextAfter(const QLineEdit *field) const
{
    if (field == m_c.caFile)
        return m_c.sendLimit;
    if (field == m_c.sendLimit)
        return oauthChosen() ? m_c.tokenUrl : nullptr;
    const QList<QLineEdit *> chain = { m_c.tokenUrl, m_c.clientId, m_c.clientSecret, m_c.scope, m_c.refreshToken };
    const qsizetype at = chain.indexOf(field);
    return at >= 0 && at + 1 < chain.size() ? chain[at + 1] : nullptr;
}

QList<QLineEdit *> RelayFields::secrets() const
{
    return { m_c.clientSecret, m_c.refreshToken };
}

QList<QComboBox *> RelayFields::choices() const
{
    return { m_c.security, m_c.authentication };
}

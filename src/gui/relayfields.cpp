/*
 * Fills the relay's two choices, keeps the password-only and OAuth-only controls enabled to match
 * the login choice, and checks the entered relay values before the dialog saves. The login
 * choice's item data, not its caption, decides which kind is chosen. The constructor connects to
 * the choice's index changes and the destructor drops that connection, because the lambda captures
 * this while the combo box lives on.
 */
#include "gui/relayfields.h"

#include "common/texthelpers.h"
#include "config/settingchecks.h"

#include <QComboBox>
#include <QLineEdit>

namespace {

// Item data that marks the OAuth 2.0 item; oauthChosen compares the current item's data with it.
const QString kOAuth2 = QStringLiteral("OAUTH2");

} // namespace

RelayFields::RelayFields(const Controls &controls)
    : m_c(controls)
{
    for (const QString &mode : smtpSecurityModes())
        m_c.security->addItem(mode, mode);
    m_c.authentication->addItem(QStringLiteral("Senha"), smtpAuthenticationModes().at(0));
    m_c.authentication->addItem(QStringLiteral("OAuth 2.0"), kOAuth2);
    // The combo box is the connection's context, so the connection also ends if the box is
    // destroyed first.
    m_choiceWatch = QObject::connect(
        m_c.authentication, &QComboBox::currentIndexChanged, m_c.authentication, [this] { enableMatchingFields(); });
    // Sets the enabled states for the initial item, since the signal fires only on later changes.
    enableMatchingFields();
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

void RelayFields::enableMatchingFields()
{
    const bool oauth = oauthChosen();
    for (QWidget *widget : std::as_const(m_c.passwordOnly))
        widget->setEnabled(!oauth);
    for (QWidget *widget : std::as_const(m_c.oauthOnly))
        widget->setEnabled(oauth);
}

// An empty Problem, with a null control, means nothing was found; the CA file is checked for both
// login kinds, and a blank token URL is reported before a blank client id.
RelayFields::Problem RelayFields::firstProblem(const QString &settingsPath) const
{
    // Only CertificadoCA is set in an otherwise default record, so the check sees just the typed
    // CA file.
    Settings entered;
    entered.CertificadoCA = m_c.caFile->text();
    if (const SettingProblem problem = checkCaCertificateFile(entered, settingsPath); problem.isProblem())
        return { problem.message, m_c.caFile };
    if (!oauthChosen())
        return {};
    if (isBlank(m_c.tokenUrl->text()))
        return { QStringLiteral("Informe a URL do token OAuth"), m_c.tokenUrl };
    if (isBlank(m_c.clientId->text()))
        return { QStringLiteral("Informe o cliente OAuth (client id)"), m_c.clientId };
    return {};
}

QList<QComboBox *> RelayFields::choices() const
{
    return { m_c.security, m_c.authentication };
}

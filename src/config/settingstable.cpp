/*
 * Holds the single table that ties each settings key to its Settings field, default, value check,
 * display rule, need and dialog control, and answers lookups over it. settingRows hands the whole
 * table to callers that walk every key. findSettingRow finds one row by its exact key.
 * missingPassSettings walks the rows against a filled Settings and lists the required values left
 * blank. The table's order is the file order, so every caller sees the keys in the same sequence.
 */
#include "config/settingstable.h"

#include "common/texthelpers.h"

namespace {

namespace Check = SettingValueCheck;
using enum SettingShown;
using enum SettingNeed;

// The public rate service, for a file that names none.
constexpr const char16_t *kRateServiceUrl
    = u"https://olinda.bcb.gov.br/olinda/servico/PTAX/versao/v1/odata/"
      u"CotacaoMoedaPeriodo(moeda=@moeda,dataInicial=@dataInicial,dataFinalCotacao=@dataFinalCotacao)?";

// The eleven keys every installation has, then the ones added since, each after the last.
constexpr SettingRow kRows[] = {
    { u"Manual", &Settings::Manual, u"", nullptr, Plain, Optional, u"chkEventoManuais" },
    { u"Automatico", &Settings::Automatico, u"", nullptr, Plain, Optional, u"chkEventoAutomaticos" },
    { u"Smtp", &Settings::Smtp, u"", Check::smtpServer, Plain, Always, u"txtSmtp" },
    { u"UserID", &Settings::UserID, u"", nullptr, Plain, Optional, u"txtUserID" },
    { u"SenhaID", &Settings::SenhaID, u"", nullptr, Secret, Optional, u"txtSenhaID" },
    { u"Porta", &Settings::Porta, u"", Check::port, Plain, Always, u"txtPorta" },
    { u"Tentativa", &Settings::Tentativa, u"", Check::attempts, Plain, Always, u"txtTentativa" },
    { u"LocalLog", &Settings::LocalLog, u"", nullptr, Plain, Always, u"txtLocalLog" },
    { u"LocalFila", &Settings::LocalFila, u"", nullptr, Plain, ForQueue, u"txtLocalFila" },
    { u"Servidor", &Settings::Servidor, u"", Check::serverType, Plain, Optional, u"txtServidor" },
    { u"Conexao", &Settings::Conexao, u"", nullptr, ConnectionText, Optional, u"txtConexao" },
    { u"UrlCotacao", &Settings::UrlCotacao, kRateServiceUrl, nullptr, Plain, Optional, u"txtUrlCotacao" },
    { u"TokenCotacao", &Settings::TokenCotacao, u"", nullptr, Secret, Optional, u"txtTokenCotacao" },
    { u"DirAnexos", &Settings::DirAnexos, u"", nullptr, Plain, Optional, u"txtDirAnexos" },
    { u"PrazoReenvio", &Settings::PrazoReenvio, u"24", Check::retryHours, Plain, Optional, u"txtPrazoReenvio" },
    { u"SessaoSmtp", &Settings::SessaoSmtp, u"S", Check::sessionFlag, Plain, Optional, u"txtSessaoSmtp" },
    { u"SegurancaSmtp", &Settings::SegurancaSmtp, u"", Check::securityMode, Plain, Optional, u"cboSegurancaSmtp" },
    { u"CertificadoCA", &Settings::CertificadoCA, u"", nullptr, Plain, Optional, u"txtCertificadoCA" },
    { u"AutenticacaoSmtp", &Settings::AutenticacaoSmtp, u"", Check::authenticationMode, Plain, Optional,
        u"cboAutenticacaoSmtp" },
    { u"OAuthUrl", &Settings::OAuthUrl, u"", Check::tokenUrl, Plain, Optional, u"txtOAuthUrl" },
    { u"OAuthCliente", &Settings::OAuthCliente, u"", nullptr, Plain, Optional, u"txtOAuthCliente" },
    { u"OAuthSegredo", &Settings::OAuthSegredo, u"", nullptr, Secret, Optional, u"txtOAuthSegredo" },
    { u"OAuthEscopo", &Settings::OAuthEscopo, u"", nullptr, Plain, Optional, u"txtOAuthEscopo" },
    { u"OAuthRenovacao", &Settings::OAuthRenovacao, u"", nullptr, Secret, Optional, u"txtOAuthRenovacao" },
    { u"LimiteEnvio", &Settings::LimiteEnvio, u"", Check::sendLimit, Plain, Optional, u"txtLimiteEnvio" },
    { u"TamanhoMaximoMB", &Settings::TamanhoMaximoMB, u"25", Check::maxMessageSize, Plain, Optional,
        u"txtTamanhoMaximoMB" },
};

} // namespace

// Returns a view over the static table itself, so the span stays valid for the whole run and no
// row is copied.
std::span<const SettingRow> settingRows()
{
    return kRows;
}

const SettingRow *findSettingRow(const QString &key)
{
    // A linear walk comparing the key text exactly, so "manual" finds nothing while "Manual" finds
    // the first row.
    for (const SettingRow &row : kRows) {
        if (key == QStringView(row.key))
            return &row;
    }
    // A key that no row holds, including the empty key, gives nullptr.
    return nullptr;
}

QStringList missingPassSettings(const Settings &settings)
{
    QStringList missing;
    for (const SettingRow &row : kRows) {
        // ForQueue rows count only while Manual is exactly "S", so with Manual blank LocalFila may
        // stay empty; Optional rows never count.
        const bool needed = row.need == Always || (row.need == ForQueue && settings.manualOn());
        // Reads the field through the row's member pointer, and a value isBlank judges blank
        // counts as missing. Example: Smtp blank, Porta "25", Tentativa blank, LocalLog set,
        // Manual "S" and LocalFila blank give Smtp, Tentativa, LocalFila, in that order.
        if (needed && isBlank(settings.*row.member))
            missing << row.name();
    }
    return missing;
}

/*
 * Decides whether a pass has what it needs: the first blank required field, checked in a fixed
 * order, and whether the database is used at all.
 */
#include "config/passparameters.h"

#include "common/texthelpers.h"

std::optional<MissingParameter> firstMissingPassParameter(const Settings &settings, const QString &operationsLogPath)
{
    struct Field {
        const QString *text;
        const char16_t *control;
        const char16_t *message;
    };
    // Order matters: with Smtp and Porta both blank, only txtSmtp is reported.
    const Field fields[] = {
        { &settings.Smtp, u"txtSmtp", u"Informe o SMTP" },
        { &settings.Porta, u"txtPorta", u"Informe o número da Porta" },
        { &operationsLogPath, u"txtArqLog", u"Informe o arquivo de log das operações" },
        { &settings.Tentativa, u"txtTentativa", u"Informe o número de tentativas" },
    };
    for (const Field &f : fields) {
        if (isBlank(*f.text))
            return MissingParameter { QString::fromUtf16(f.control), QString::fromUtf16(f.message) };
    }
    return std::nullopt;
}

bool usesDatabase(const Settings &settings)
{
    // Blank here means empty or spaces only.
    return settings.automaticoOn() && !isBlank(settings.Servidor) && !isBlank(settings.Conexao);
}

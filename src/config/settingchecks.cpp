#include "config/settingchecks.h"

#include <QStringList>

namespace {

// Digits only, so that "+25", " 25x" or "2.5" never pass as a number.
bool wholeNumberIn(const QString &text, qint64 low, qint64 high)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    const qint64 value = text.toLongLong();
    return value >= low && value <= high;
}

} // namespace

SettingProblem checkSettingValue(const QString &key, const QString &value)
{
    const QString v = value.trimmed();
    if (v.isEmpty())
        return { key, {} };
    if (key == QStringLiteral("Porta") && !wholeNumberIn(v, 1, 65535))
        return { key, QStringLiteral("Porta inválida: informe o número da Porta, de 1 até 65535") };
    if (key == QStringLiteral("Tentativa") && v.compare(QStringLiteral("INFINITE"), Qt::CaseInsensitive) != 0
        && !wholeNumberIn(v, 1, 1000))
        return { key, QStringLiteral("Número de tentativas inválido: informe de 1 até 1000 ou 'INFINITE'") };
    if (key == QStringLiteral("PrazoReenvio") && !wholeNumberIn(v, 0, 100000))
        return { key,
            QStringLiteral("Prazo de reenvio inválido: informe as horas, um número inteiro de 0 (sem novas "
                           "tentativas) até 100000") };
    if (key == QStringLiteral("SessaoSmtp") && v != QStringLiteral("S") && v != QStringLiteral("N"))
        return { key,
            QStringLiteral("Sessão SMTP inválida: informe S (uma conexão por passada) ou N (uma por mensagem)") };
    return { key, {} };
}

SettingProblem checkServerType(const QString &value)
{
    const QString key = QStringLiteral("Servidor");
    const QString v = value.trimmed();
    const QStringList known = { QStringLiteral("SQLITE"), QStringLiteral("POSTGRESQL"), QStringLiteral("ORACLE"),
        QStringLiteral("SYBASEANY"), QStringLiteral("SYBASESRV"), QStringLiteral("SQLSERVER") };
    if (v.isEmpty() || known.contains(v, Qt::CaseInsensitive))
        return { key, {} };
    return { key,
        QStringLiteral("Servidor de dados desconhecido: %1 (use SQLITE, POSTGRESQL, ORACLE, SYBASEANY, SYBASESRV ou "
                       "SQLSERVER)")
            .arg(v) };
}

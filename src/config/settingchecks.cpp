/*
 * Validates settings text before it reaches the mailer; each check returns a SettingProblem whose
 * empty message means the value is acceptable. checkSettingValue refuses control characters in the
 * raw value, then trims it and calls the check that the key's settings table row names.
 * SettingValueCheck holds those per-key checks, built on wholeNumberIn, portInServerText and
 * checkChoice. checkAllSettings runs this on every key, then adds the checks that need several
 * values together: required folders, LocalLog and LocalFila overlapping once relative paths and
 * links are resolved, and a usable CA file.
 */
#include "config/settingchecks.h"
#include "config/settingstable.h"

#include "common/loopbackurl.h"
#include "common/servertypes.h"
#include "common/texthelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Digits only, so that "+25", " 25x" or "2.5" never pass as a number.
bool wholeNumberIn(const QString &text, qint64 low, qint64 high)
{
    // At most nine digits, so toLongLong cannot overflow and the range test alone decides. Leading
    // zeros pass: "0025" reads as 25.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        // Any sign, blank, decimal point or non-ASCII digit fails here.
        if (c < u'0' || c > u'9')
            return false;
    }
    const qint64 value = text.toLongLong();
    return value >= low && value <= high;
}

// The port the mailer would take from the server text, as it splits it: after the one colon
// of NAME:PORT or after "]:" of [V6]:PORT; an IPv6 address without brackets has none.
QString portInServerText(const QString &server)
{
    if (server.startsWith(QLatin1Char('['))) {
        const qsizetype close = server.indexOf(QLatin1Char(']'));
        // "[::1]:25" gives "25"; "[::1]" with nothing after the bracket, or a text missing its
        // ']', gives no port.
        return close >= 0 && server.mid(close + 1).startsWith(QLatin1Char(':')) ? server.mid(close + 2) : QString();
    }
    // "mail:587" gives "587"; "fe80::1" has several colons and so gives none, as does a name with
    // no colon.
    return server.count(QLatin1Char(':')) == 1 ? server.section(QLatin1Char(':'), 1) : QString();
}

// "AUTO, STARTTLS, SSL ou NENHUMA": the accepted words as a sentence names them.
QString choiceList(const QStringList &words)
{
    // Needs at least one word, since constLast is read. Two words give "SENHA ou OAUTH2".
    return words.mid(0, words.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" ou ") + words.constLast();
}

SettingProblem checkChoice(const QString &key, const QString &value, const QStringList &accepted, const QString &what)
{
    for (const QString &word : accepted) {
        // The match is case-insensitive and exact: "ssl" passes, "SSL3" does not.
        if (value.compare(word, Qt::CaseInsensitive) == 0)
            return { key, {} };
    }
    return { key, QStringLiteral("%1 inválida: %2 (use %3)").arg(what, value, choiceList(accepted)) };
}

// The folder as the system resolves it, links included, so that a link to the queue is seen
// as the queue; a folder that does not exist yet is taken as written.
QString resolvedFolder(const QString &path)
{
    // canonicalFilePath is empty for a path that does not exist, so the written path is used
    // instead, cleaned.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? path : canonical);
}

bool isSameOrInside(const QString &inner, const QString &outer)
{
    // The added '/' keeps "/srv/log2" from counting as inside "/srv/log". An outer path that
    // already ends in '/' (the root) is used as it is.
    return inner == outer || inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'));
}

} // namespace

SettingProblem checkNoControlCharacter(const QString &key, const QString &value)
{
    for (const QChar c : value) {
        // A tab reports código 9 and a line feed código 10.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return { key,
                QStringLiteral("%1 inválido: o valor contém um caractere de controle (código %2); "
                               "quebras de linha e tabulações não cabem numa configuração")
                    .arg(key)
                    .arg(c.unicode()) };
    }
    return { key, {} };
}

SettingProblem checkSeparateFolders(const QString &logDir, const QString &queueDir)
{
    // A blank folder is left to checkRequiredFolders. Every result carries the key LocalLog,
    // whether or not it is a problem.
    if (isBlank(logDir) || isBlank(queueDir))
        return { QStringLiteral("LocalLog"), {} };
    const QString log = resolvedFolder(logDir);
    const QString queue = resolvedFolder(queueDir);
    // The test runs both ways: a log at /srv/q/log inside a queue at /srv/q is refused just as the
    // reverse is.
    if (!isSameOrInside(log, queue) && !isSameOrInside(queue, log))
        return { QStringLiteral("LocalLog"), {} };
    return { QStringLiteral("LocalLog"),
        QStringLiteral("LocalLog e LocalFila não podem ser a mesma pasta nem uma dentro da outra: quem grava "
                       "na fila poderia alterar o log, o diário de envios e o estado do serviço") };
}

SettingProblem checkCaCertificateFile(const Settings &settings, const QString &settingsPath)
{
    const QString key = QStringLiteral("CertificadoCA");
    const QString path = settings.caCertificatePath(settingsPath);
    if (path.isEmpty())
        return { key, {} };
    const QString what = QStringLiteral(" (informe um arquivo PEM com o certificado da autoridade que assinou o do "
                                        "servidor SMTP, ou deixe em branco para usar as do sistema)");
    // isFile is false both for a missing path and for a folder, and both are reported as not
    // found.
    if (!QFileInfo(path).isFile())
        return { key, QStringLiteral("Arquivo do CertificadoCA não encontrado: ") + path + what };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { key,
            QStringLiteral("Arquivo do CertificadoCA ilegível: ") + path + QStringLiteral(" - ") + file.errorString()
                + what };
    // A bundle of every public authority is a few hundred kilobytes.
    constexpr qint64 kLargestRead = 16 * 1024 * 1024;
    // Only the first 16 MiB are searched. One PEM header anywhere in them is enough; the
    // certificates themselves are not parsed.
    if (!file.read(kLargestRead).contains("-----BEGIN CERTIFICATE-----"))
        return { key, QStringLiteral("Arquivo do CertificadoCA sem nenhum certificado: ") + path + what };
    return { key, {} };
}

const QStringList &smtpSecurityModes()
{
    // Built once. The first entry is the default and matches the AUTO fallback of
    // Settings::smtpSecurity.
    static const QStringList modes
        = { QStringLiteral("AUTO"), QStringLiteral("STARTTLS"), QStringLiteral("SSL"), QStringLiteral("NENHUMA") };
    return modes;
}

const QStringList &smtpAuthenticationModes()
{
    static const QStringList modes = { QStringLiteral("SENHA"), QStringLiteral("OAUTH2") };
    return modes;
}

SettingProblem checkServerType(const QString &value)
{
    // canonicalServerType trims and ignores case, so " postgresql " passes; a value of spaces
    // alone also passes.
    if (value.trimmed().isEmpty() || !canonicalServerType(value).isEmpty())
        return { QStringLiteral("Servidor"), {} };
    // The hint lists serverTypeNames in table order, with the last one after "ou".
    return { QStringLiteral("Servidor"),
        QStringLiteral("Servidor de dados desconhecido: %1 (use %2 ou %3)")
            .arg(value.trimmed(), serverTypeNames().mid(0, serverTypeNames().size() - 1).join(QStringLiteral(", ")),
                serverTypeNames().constLast()) };
}

QList<SettingProblem> checkRequiredFolders(const Settings &settings)
{
    QList<SettingProblem> problems;
    if (isBlank(settings.LocalLog))
        problems.append({ QStringLiteral("LocalLog"),
            QStringLiteral("LocalLog em branco: informe o local 'default' para o arquivo de log das operações") });
    // LocalFila is required only when Manual is on.
    if (settings.manualOn() && isBlank(settings.LocalFila))
        problems.append({ QStringLiteral("LocalFila"),
            QStringLiteral("LocalFila em branco com Manual=S: informe o local 'default' para a fila") });
    return problems;
}

namespace SettingValueCheck {

SettingProblem port(const QString &key, const QString &v)
{
    // "0", "65536" and "+25" all fail.
    if (wholeNumberIn(v, 1, 65535))
        return { key, {} };
    return { key, QStringLiteral("Porta inválida: informe o número da Porta, de 1 até 65535") };
}

SettingProblem smtpServer(const QString &key, const QString &v)
{
    const QString port = portInServerText(v);
    // When no port is found in the server text, as with a bare name, the text is accepted without
    // further checks.
    if (port.isEmpty() || wholeNumberIn(port, 1, 65535))
        return { key, {} };
    return { key,
        QStringLiteral("Porta inválida no SMTP: informe o servidor como NOME ou NOME:PORTA, com a porta "
                       "de 1 até 65535") };
}

SettingProblem serverType(const QString &, const QString &v)
{
    return checkServerType(v);
}

SettingProblem attempts(const QString &key, const QString &v)
{
    // INFINITE in any letter case, or a number from 1 to 1000.
    if (v.compare(QStringLiteral("INFINITE"), Qt::CaseInsensitive) == 0 || wholeNumberIn(v, 1, 1000))
        return { key, {} };
    return { key, QStringLiteral("Número de tentativas inválido: informe de 1 até 1000 ou 'INFINITE'") };
}

SettingProblem retryHours(const QString &key, const QString &v)
{
    if (wholeNumberIn(v, 0, 100000))
        return { key, {} };
    return { key,
        QStringLiteral("Prazo de reenvio inválido: informe as horas, um número inteiro de 0 (sem novas "
                       "tentativas) até 100000") };
}

SettingProblem sessionFlag(const QString &key, const QString &v)
{
    // This check is case-sensitive, unlike the choice checks: "s" is refused.
    if (v == QStringLiteral("S") || v == QStringLiteral("N"))
        return { key, {} };
    return { key, QStringLiteral("Sessão SMTP inválida: informe S (uma conexão por passada) ou N (uma por mensagem)") };
}

SettingProblem securityMode(const QString &key, const QString &v)
{
    return checkChoice(key, v, smtpSecurityModes(), QStringLiteral("Segurança SMTP"));
}

SettingProblem authenticationMode(const QString &key, const QString &v)
{
    return checkChoice(key, v, smtpAuthenticationModes(), QStringLiteral("Autenticação SMTP"));
}

SettingProblem sendLimit(const QString &key, const QString &v)
{
    // 0 passes, and the message names it as no limit.
    if (wholeNumberIn(v, 0, 10000))
        return { key, {} };
    return { key,
        QStringLiteral("Limite de envio inválido: informe as mensagens por minuto, um número inteiro de 0 (sem "
                       "limite) até 10000") };
}

SettingProblem maxMessageSize(const QString &key, const QString &v)
{
    if (wholeNumberIn(v, 1, Settings::kLargestMaxMessageMegabytes))
        return { key, {} };
    return { key,
        QStringLiteral("Tamanho máximo inválido: informe os megabytes por mensagem, um número inteiro de 1 até %1")
            .arg(Settings::kLargestMaxMessageMegabytes) };
}

SettingProblem tokenUrl(const QString &key, const QString &v)
{
    // The client secret goes to this address: never in clear text over a network.
    if (isSecretSafeUrl(v))
        return { key, {} };
    return { key,
        QStringLiteral("Endereço do token OAuth inválido: informe um endereço https:// (http:// só para este "
                       "computador: localhost, 127.0.0.1 ou ::1)") };
}

} // namespace SettingValueCheck

SettingProblem checkSettingValue(const QString &key, const QString &value)
{
    // Before trimming: a trailing line break would be stored all the same.
    if (const SettingProblem problem = checkNoControlCharacter(key, value); problem.isProblem())
        return problem;
    const QString v = value.trimmed();
    // Unknown keys, rows without a check and values that are blank after trimming are all
    // accepted. The check receives the trimmed value.
    const SettingRow *row = findSettingRow(key);
    if (v.isEmpty() || !row || !row->check)
        return { key, {} };
    return row->check(key, v);
}

QList<SettingProblem> checkAllSettings(const Settings &settings, const QString &settingsPath)
{
    QList<SettingProblem> problems;
    // Keys run in table order, so the per-key problems come first in that order, followed by
    // required folders, overlap and the CA file.
    for (const QString &key : Settings::keys()) {
        if (const SettingProblem problem = checkSettingValue(key, settings.value(key)); problem.isProblem())
            problems.append(problem);
    }
    problems.append(checkRequiredFolders(settings));
    const QDir base = QFileInfo(settingsPath).absoluteDir();
    const auto folder = [&base](const QString &setting) {
        // Relative folders resolve against the settings file's folder: "log" beside
        // /etc/t/TAVELMOR.INI becomes /etc/t/log. A blank setting stays empty, and
        // checkSeparateFolders skips it.
        return setting.trimmed().isEmpty() ? QString() : QDir::cleanPath(base.absoluteFilePath(setting.trimmed()));
    };
    // Overlap is checked only when Manual is on, the same condition under which LocalFila is
    // required.
    if (settings.manualOn())
        if (const SettingProblem mixed = checkSeparateFolders(folder(settings.LocalLog), folder(settings.LocalFila));
            mixed.isProblem())
            problems.append(mixed);
    if (const SettingProblem ca = checkCaCertificateFile(settings, settingsPath); ca.isProblem())
        problems.append(ca);
    return problems;
}

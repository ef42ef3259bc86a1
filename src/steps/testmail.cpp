#include "steps/testmail.h"

#include "common/ansi.h"
#include "run/runcontext.h"
#include "steps/sendmail.h"

#include <QDir>
#include <QHostInfo>
#include <QRegularExpression>

namespace {

class CollectingObserver final : public SendObserver {
public:
    void commandLogged(const QString &line) override { lines << line; }
    void progress(const QString &) override { }
    void waiting() override { }
    QStringList lines;
};

MailRequest testRequest(const RunContext &ctx, const QString &address, const QString &from)
{
    MailRequest request;
    request.fromAddress = from;
    request.toAddress = address;
    request.subject = QStringLiteral("Tavelmor: mensagem de teste");
    request.body = QStringLiteral("Mensagem de teste enviada por tavelmor --test-mail no computador %1 em %2,\r\n"
                                  "com a configuração %3.\r\n")
                       .arg(QHostInfo::localHostName(), ctx.now().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                           ctx.config.settingsPath);
    request.sequence = 1;
    return request;
}

} // namespace

TestMail sendTestMail(RunContext &ctx, const QString &address, const QString &scratchDir)
{
    TestMail mail;
    // The relay sees the login as the sender's mailbox when it is one; otherwise the message
    // comes from the address it goes to.
    const QString user = ctx.config.settings.UserID.trimmed();
    mail.from = user.contains(QLatin1Char('@')) ? user : address;
    const MailRequest request = testRequest(ctx, address, mail.from);
    mail.subject = request.subject;
    if (const std::optional<SendOutcome> noLogin = prepareLogin(ctx, false)) {
        mail.outcome = *noLogin;
        return mail;
    }
    MailerSettings settings = mailerSettings(ctx);
    settings.logDir = scratchDir;
    CollectingObserver observer;
    mail.outcome = ctx.mailSender().send(request, settings, ctx.now(), observer);
    ctx.session.endMailSession();
    mail.parameters = observer.lines;
    for (const QFileInfo &log : QDir(scratchDir).entryInfoList({ QStringLiteral("*.tm1") }, QDir::Files, QDir::Name)) {
        if (const Result<QString> text = Ansi::readText(log.absoluteFilePath()))
            mail.mailerLog << text->split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
    }
    return mail;
}

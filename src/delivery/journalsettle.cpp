#include "delivery/journalsettle.h"

#include "common/ansi.h"
#include "delivery/deliveryjournal.h"
#include "mailer/mailerlog.h"
#include "mailer/mailerloglock.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The mailer's log of the send, where it still is: beside the name it was given, or as the
// import left it.
QString readMailerLog(const QString &path)
{
    for (const QString &candidate : { path, importedMailerLogPath(path) }) {
        if (const Result<QString> text = Ansi::readText(candidate); text)
            return *text;
    }
    return {};
}

} // namespace

void settleInterruptedSends(DeliveryJournal &journal, const SettleChannels &tell)
{
    for (const JournalEntry &entry : journal.unfinished()) {
        if (entry.state != JournalEntry::State::Sending)
            continue;
        const QString logName = QFileInfo(entry.mailerLog).fileName();
        // A mailer that outlived the crash finishes the message in hand first: its log then
        // tells whether the server took it.
        const MailerLogRelease waited = waitForMailerLog(entry.mailerLog, kMailerStopGrace + std::chrono::seconds(5),
            [&] { tell.status(QStringLiteral("Aguardando o fim de um envio interrompido: ") + logName); });
        if (waited == MailerLogRelease::StillHeld)
            tell.log(QStringLiteral("Envio interrompido: o programa de envio não terminou o log ") + logName
                + QStringLiteral(" a tempo"));
        if (mailerLogVerdict(readMailerLog(entry.mailerLog)) == MailerLogVerdict::Accepted) {
            (void)journal.recordSent(entry.id);
            tell.log(QStringLiteral("Envio interrompido concluído: o log ") + logName
                + QStringLiteral(" mostra a mensagem aceita pelo servidor; não será enviada de novo"));
        } else {
            (void)journal.recordFinished(entry.id);
            tell.log(QStringLiteral("Envio interrompido: o log ") + logName
                + QStringLiteral(" não mostra a mensagem aceita pelo servidor; será enviada de novo"));
        }
    }
}

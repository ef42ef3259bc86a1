#pragma once

#include "mailer/mailsender.h"
#include "status/stepreport.h"

#include <QJsonObject>

struct RunContext;
struct Settings;

// SegurancaSmtp as the mailer's -security takes it ("" for AUTO or blank).
QString mailerSecurity(const Settings &settings);

// The server values of the running settings, for the mailer.
MailerSettings mailerSettings(const RunContext &ctx);

// Sends one message through ctx's mailer: its command lines go to the operations log (the
// password masked), its progress to the status panel. After a failure the status panel says
// "Erro no envio" with the reason and the start button is enabled again.
SendOutcome sendMail(RunContext &ctx, const MailRequest &request);

// An outcome in the words the operations log and the window show (sendOutcomeText, with the
// running SegurancaSmtp).
QString sendOutcomeText(const RunContext &ctx, const SendOutcome &outcome);

// The failure detail as the operations log writes it after the file or subject.
QString sendFailureDetail(const RunContext &ctx, const SendOutcome &outcome);

// The relay could not be reached or stopped answering: nothing more is sent in this pass,
// the operations log says so, and the step that met it failed.
void noteRelayUnreachable(RunContext &ctx, const SendOutcome &outcome, StepReport &report);

// The relay itself could not be used: nothing more is sent in this pass, one log line says
// why (once a pass), and the step that met it is held.
void noteRelayHeld(RunContext &ctx, const SendOutcome &outcome, StepReport &report);

// The relay asked to slow down: nothing more is sent to it in this pass.
void noteThrottled(RunContext &ctx, const SendOutcome &outcome);

// Waits for the next send's turn under LimiteEnvio. false: the step has waited longer than
// a pass interval, or a stop came; the rest waits for the next pass.
bool awaitSendTurn(RunContext &ctx);

// The access token for the next send when the login is OAuth 2.0 (ctx.pass.accessToken): kept
// between sends, fetched when it is close to expiring or forceFresh; a refresh token the
// issuer rotated is kept at once. The outcome of a send that cannot log in; none when it can.
std::optional<SendOutcome> prepareLogin(RunContext &ctx, bool forceFresh);

// What a journaled send is about: the journal's kind and the item that identifies the file or row.
struct JournalItem {
    QString kind;
    QJsonObject item;
    // The acceptance is synced at once. A caller whose own record of the outcome is durable
    // (a committed stamp) clears it, and syncs the journal itself when that record fails.
    bool syncAcceptance = true;
};

struct JournaledSend {
    SendOutcome outcome;
    qint64 journalId = 0; // 0: nothing recorded (the mailer never got as far as naming its log)
};

// sendMail, recorded in the delivery journal: what is about to go before the mailer starts
// (nothing goes when that record cannot be written), the acceptance after it exits. A
// failed send is finished in the journal at once; an accepted one stays until the caller
// finished it (renamed the file, stamped the row).
JournaledSend sendJournaled(RunContext &ctx, const MailRequest &request, const JournalItem &item);

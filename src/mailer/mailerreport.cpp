/*
 * Turns what the mailer reports about a send into a SendOutcome. reportOf pulls the last cause and
 * relay-reply lines out of a log or standard error, and mailerOutcome maps the cause word through
 * kCauseWords onto a SendCause. The kind comes from the mailer's answer word or exit status, and
 * when no known word matches, the kind's usual cause stands.
 */
#include "mailer/mailerreport.h"

#include "common/ansi.h"
#include "mailer/mailerlog.h"

#include <mailerprotocol.h>

namespace {

using namespace blat::protocol;

struct CauseWord {
    const char *word;
    SendCause cause;
};

// Each entry is compared with the whole cause text; a word absent here leaves the kind's usual
// cause in place.
constexpr CauseWord kCauseWords[] = {
    { kCauseAccepted, SendCause::None },
    { kCauseAuth, SendCause::Auth },
    { kCauseStartTls, SendCause::StartTls },
    { kCauseStartTlsRefused, SendCause::StartTlsRefused },
    { kCauseTls, SendCause::Tls },
    { kCauseCaFile, SendCause::CaFile },
    { kCauseGreeting, SendCause::Greeting },
    { kCauseEhlo, SendCause::Ehlo },
    { kCauseThrottled, SendCause::Throttled },
    { kCauseUnreachable, SendCause::Unreachable },
    { kCauseTimeout, SendCause::Timeout },
    { kCauseDropped, SendCause::Dropped },
    { kCauseUnconfirmed, SendCause::Unconfirmed },
    { kCauseDeferred, SendCause::Deferred },
    { kCauseLog, SendCause::MailerLog },
    { kCauseStopped, SendCause::Stopped },
    { kCauseInternal, SendCause::MailerFailed },
    { kCauseRefused, SendCause::Refused },
    { kCauseInvalid, SendCause::Invalid },
    { kCauseProtocol, SendCause::Protocol },
};

// A log line without its "YYYY.MM.DD HH:MM:SS: " stamp.
QString withoutStamp(const QString &line)
{
    // The space after the colon is required too, so a line with anything else there is kept whole.
    if (line.size() > 21 && line[4] == u'.' && line[19] == u':' && line[20] == u' ')
        return line.mid(21);
    return line;
}

// The report's lines among these: the last of each lead.
MailerReport reportOf(const QStringList &lines, const QString &lead)
{
    // Logs use an empty lead and standard error uses kErrorLead, so one scan serves both; a later
    // line with a lead replaces an earlier one.
    const QString causeLead = lead + QLatin1String(kLogCauseLead);
    const QString replyLead = lead + QLatin1String(kLogRelayReplyLead);
    MailerReport report;
    for (const QString &raw : lines) {
        const QString line = withoutStamp(raw);
        if (line.startsWith(causeLead))
            report.cause = line.mid(causeLead.size()).trimmed();
        else if (line.startsWith(replyLead))
            report.relayReply = line.mid(replyLead.size()).trimmed();
    }
    return report;
}

SendCause usualCause(SendOutcome::Kind kind)
{
    switch (kind) {
    case SendOutcome::Kind::Accepted:
        return SendCause::None;
    case SendOutcome::Kind::Held:
        return SendCause::Relay;
    case SendOutcome::Kind::Temporary:
        return SendCause::Unreachable;
    case SendOutcome::Kind::Permanent:
        // Permanent leaves the switch and ends as Invalid; the final return also covers a value
        // outside the enum.
        break;
    }
    return SendCause::Invalid;
}

} // namespace

MailerReport mailerLogReport(const QString &log)
{
    // Only a log yields detail; mailerErrorReport leaves it empty.
    MailerReport report = reportOf(Ansi::splitLines(log), {});
    report.detail = mailerFailureDetail(log);
    return report;
}

MailerReport mailerErrorReport(const QString &standardError)
{
    return reportOf(standardError.split(u'\n'), QLatin1String(kErrorLead));
}

SendOutcome mailerOutcome(SendOutcome::Kind kind, const MailerReport &report)
{
    SendCause cause = usualCause(kind);
    // The loop runs over the whole table without stopping at a match.
    for (const CauseWord &known : kCauseWords) {
        if (report.cause == QLatin1String(known.word))
            cause = known.cause;
    }
    // A relay failure's account begins with its cause word: the text says the cause its own way.
    QString detail = report.detail;
    // For cause "W" with detail "W host refused", this leaves "host refused"; a detail that holds
    // the word elsewhere is unchanged.
    if (!report.cause.isEmpty() && detail.startsWith(report.cause + u' '))
        detail = detail.mid(report.cause.size() + 1);
    // The mailer's own disk is no verdict about the message: the work is held.
    const SendOutcome::Kind held = cause == SendCause::MailerLog ? SendOutcome::Kind::Held : kind;
    return { held, cause, report.relayReply, detail };
}

SendOutcome::Kind mailerAnswerKind(const QByteArray &word)
{
    if (word == kOutcomeAccepted)
        return SendOutcome::Kind::Accepted;
    // A throttling word maps to Temporary, like a temporary failure.
    if (word == kOutcomeTemporary || word == kOutcomeThrottled)
        return SendOutcome::Kind::Temporary;
    if (word == kOutcomeRelay)
        return SendOutcome::Kind::Held;
    // Any word not listed, an empty one included, is taken as Permanent.
    return SendOutcome::Kind::Permanent;
}

SendOutcome::Kind mailerExitKind(int exitStatus)
{
    switch (exitStatus) {
    case kExitAccepted:
        return SendOutcome::Kind::Accepted;
    case kExitTemporary:
    case kExitThrottled:
        return SendOutcome::Kind::Temporary;
    case kExitRelay:
        return SendOutcome::Kind::Held;
    default:
        // Any exit status not listed counts as Permanent.
        return SendOutcome::Kind::Permanent;
    }
}

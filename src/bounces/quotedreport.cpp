#include "bounces/quotedreport.h"

#include "bounces/statusfields.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

QString fromAddress(GMimeMessage *message)
{
    InternetAddressList *from = g_mime_message_get_from(message);
    if (!from || internet_address_list_length(from) < 1)
        return {};
    InternetAddress *first = internet_address_list_get_address(from, 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(first))
        return {};
    return QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)));
}

// Written by a mail server about a delivery, not by a person: a person's answer to one of our
// mails (In-Reply-To and all) or their absence notice is never taken for a report. Servers mark
// their own notices "auto-replied" too, so that header tells nothing here.
bool fromMailServer(GMimeMessage *message)
{
    GMimeObject *object = GMIME_OBJECT(message);
    if (!headerValue(object, "X-Failed-Recipients").isEmpty())
        return true;
    const QString local = fromAddress(message).section(u'@', 0, 0).toLower();
    return local == u"mailer-daemon" || local == u"postmaster" || local.startsWith(u"microsoftexchange");
}

QByteArray attachedOriginalId(GMimeObject *part)
{
    if (!GMIME_IS_MULTIPART(part))
        return {};
    GMimeMultipart *multipart = GMIME_MULTIPART(part);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        const QByteArray id = returnedMessageId(g_mime_multipart_get_part(multipart, i));
        if (!id.isEmpty())
            return id;
    }
    return {};
}

bool looksLikeHeaderLine(const QString &line)
{
    static const QRegularExpression field(QStringLiteral(R"(^[!-9;-~]+:)"));
    return field.match(line).hasMatch() || (!line.isEmpty() && (line[0] == u' ' || line[0] == u'\t'));
}

// The block of quoted header lines around the first Message-ID line, for GMime to read.
QByteArray quotedOriginalId(const QString &text)
{
    static const QRegularExpression quote(QStringLiteral(R"(^(?:> ?)+)"));
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = line.remove(u'\r').remove(quote);
    // indexOf wants the whole line to match.
    const qsizetype at = lines.indexOf(
        QRegularExpression(QStringLiteral(R"(message-id:.*)"), QRegularExpression::CaseInsensitiveOption));
    if (at < 0)
        return {};
    qsizetype first = at;
    while (first > 0 && looksLikeHeaderLine(lines[first - 1]))
        --first;
    qsizetype last = at;
    while (last + 1 < lines.size() && looksLikeHeaderLine(lines[last + 1]))
        ++last;
    return messageIdOfHeaders(lines.mid(first, last - first + 1).join(u'\n').toUtf8() + "\n\n");
}

QString statusOfNotice(const QString &diagnostic)
{
    const QString enhanced = enhancedStatusIn(diagnostic);
    if (!enhanced.isEmpty())
        return enhanced;
    static const QRegularExpression reply(QStringLiteral(R"(\b([45])\d\d\b)"));
    const QRegularExpressionMatch match = reply.match(diagnostic);
    // A notice of this kind is sent once the server gave up: permanent unless the reply says otherwise.
    return match.hasMatch() ? match.captured(1) + QStringLiteral(".0.0") : QStringLiteral("5.0.0");
}

RecipientResult noticeRecipient(const QString &address, const QString &diagnostic)
{
    RecipientResult result;
    result.recipient = address;
    result.finalRecipient = address;
    result.diagnostic = diagnostic.simplified();
    result.status = statusOfNotice(result.diagnostic);
    result.action = result.status.startsWith(u'4') ? ReportAction::Delayed : ReportAction::Failed;
    return result;
}

// "<user@example.com>:" on a line of its own, the server's words in the lines under it.
QList<RecipientResult> listedRecipients(const QString &text)
{
    static const QRegularExpression head(QStringLiteral(R"(^<([^<>\s]+@[^<>\s]+)>:\s*(.*)$)"));
    QList<RecipientResult> results;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = head.match(lines[i].trimmed());
        if (!match.hasMatch())
            continue;
        QString diagnostic = match.captured(2);
        for (qsizetype j = i + 1; j < lines.size() && !lines[j].trimmed().isEmpty(); ++j)
            diagnostic += u' ' + lines[j].trimmed();
        results.append(noticeRecipient(match.captured(1), diagnostic));
    }
    return results;
}

QList<RecipientResult> noticeRecipients(GMimeMessage *message, const QString &text)
{
    QList<RecipientResult> results = recipientsFromStatusFields(text.toUtf8());
    if (results.isEmpty())
        results = listedRecipients(text);
    if (!results.isEmpty())
        return results;
    // Named only in a header: the text's first status code speaks for each of them.
    const QString failed = headerValue(GMIME_OBJECT(message), "X-Failed-Recipients");
    for (const QString &address : failed.split(u',', Qt::SkipEmptyParts)) {
        RecipientResult result = noticeRecipient(address.trimmed(), {});
        result.status = statusOfNotice(text);
        result.action = result.status.startsWith(u'4') ? ReportAction::Delayed : ReportAction::Failed;
        results.append(result);
    }
    return results;
}

} // namespace

Result<std::optional<DeliveryReport>> readQuotedReport(GMimeMessage *message)
{
    if (!fromMailServer(message))
        return std::nullopt;
    GMimeObject *body = g_mime_message_get_mime_part(message);
    const QString text = firstPlainText(body);
    DeliveryReport report;
    report.form = ReportForm::QuotedHeaders;
    report.recipients = noticeRecipients(message, text);
    report.originalMessageId = attachedOriginalId(body);
    if (report.originalMessageId.isEmpty())
        report.originalMessageId = quotedOriginalId(text);
    if (report.recipients.isEmpty())
        return fail(ErrorNumber::InvalidArgument, QStringLiteral("notice from a mail server that names no recipient"));
    return std::optional<DeliveryReport>(std::move(report));
}

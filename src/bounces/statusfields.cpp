/*
 * Turns a delivery-status body into one RecipientResult per recipient group, and reads Message-IDs
 * from header blocks; both work by letting GMime parse the text as message headers.
 */
#include "bounces/statusfields.h"

#include "bounces/mimeobjects.h"

namespace {

// Splits at blank lines, keeping each group's own line ends so folded fields stay folded.
QList<QByteArray> fieldGroups(const QByteArray &text)
{
    QList<QByteArray> groups;
    QByteArray current;
    for (const QByteArray &line : text.split('\n')) {
        // A line holding only spaces or a trailing CR still counts as blank. For example, "A:
        // 1\r\n\r\nB: 2" gives two groups, "A: 1\r\n" and "B: 2\n".
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                groups.append(current);
            current.clear();
            continue;
        }
        current += line + '\n';
    }
    if (!current.isEmpty())
        groups.append(current);
    return groups;
}

} // namespace

QList<RecipientResult> recipientsFromStatusFields(const QByteArray &text)
{
    QList<RecipientResult> results;
    for (const QByteArray &group : fieldGroups(text)) {
        // GMime reads the group as a header block: folding, encoded words and stray spacing are its job.
        const GObjectPtr<GMimeMessage> fields = parseMessage(group + '\n');
        GMimeObject *object = GMIME_OBJECT(fields.get());
        const QString original = headerValue(object, "Original-Recipient");
        const QString final = headerValue(object, "Final-Recipient");
        if (original.isEmpty() && final.isEmpty())
            continue;
        RecipientResult result;
        // Either field stands in for the other. With only Original-Recipient, both addresses come
        // from it; with only Final-Recipient, both come from that.
        result.finalRecipient = addressFromTypedField(final.isEmpty() ? original : final);
        result.recipient = original.isEmpty() ? result.finalRecipient : addressFromTypedField(original);
        result.action = reportActionFromText(headerValue(object, "Action"));
        result.status = enhancedStatusIn(headerValue(object, "Status"));
        result.diagnostic = textFromTypedField(headerValue(object, "Diagnostic-Code"));
        results.append(result);
    }
    return results;
}

QByteArray messageIdOfHeaders(const QByteArray &headers)
{
    const GObjectPtr<GMimeMessage> message = parseMessage(headers);
    // A block GMime cannot parse, or one without a Message-ID, gives an empty array.
    const char *id = message ? g_mime_message_get_message_id(message.get()) : nullptr;
    return id ? QByteArray(id).trimmed() : QByteArray();
}

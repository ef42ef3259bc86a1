/*
 * Parses one raw message and decides which kind of delivery report it is. readDeliveryReport first
 * searches the MIME tree with findReport for a multipart/report whose report-type is
 * delivery-status. When one is found, readStandardReport takes the recipients from its first
 * status part and the original Message-ID from another part. Otherwise the message goes to
 * readQuotedReport, which judges plain-text notices. A message that does not parse yields nothing
 * rather than a failure.
 */
#include "bounces/reportreader.h"

#include "bounces/mimeobjects.h"
#include "bounces/quotedreport.h"
#include "bounces/statusfields.h"

namespace {

bool isStatusPart(GMimeObject *part)
{
    return hasContentType(part, "message", "delivery-status")
        || hasContentType(part, "message", "global-delivery-status");
}

bool isDeliveryReport(GMimeObject *part)
{
    if (!GMIME_IS_MULTIPART(part) || !hasContentType(part, "multipart", "report"))
        return false;
    const char *type = g_mime_content_type_get_parameter(g_mime_object_get_content_type(part), "report-type");
    return type && (g_ascii_strcasecmp(type, "delivery-status") == 0);
}

// The report itself, or one wrapped in other multiparts; never one inside an attached
// message, which is someone forwarding a report, not a report to us.
GMimeObject *findReport(GMimeObject *part, int depth = 0)
{
    // Only multiparts are descended. An attached message part is not a multipart, so a report
    // inside it is never reached. The depth limit allows nine levels, 0 through 8.
    if (!part || depth > 8 || !GMIME_IS_MULTIPART(part))
        return nullptr;
    if (isDeliveryReport(part))
        return part;
    GMimeMultipart *multipart = GMIME_MULTIPART(part);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        if (GMimeObject *found = findReport(g_mime_multipart_get_part(multipart, i), depth + 1))
            return found;
    }
    return nullptr;
}

Result<DeliveryReport> readStandardReport(GMimeObject *report)
{
    DeliveryReport result;
    result.form = ReportForm::Standard;
    GMimeMultipart *multipart = GMIME_MULTIPART(report);
    bool sawStatus = false;
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        GMimeObject *part = g_mime_multipart_get_part(multipart, i);
        // Only the first status part gives recipients. Every other part is asked for the returned
        // original until one yields a Message-ID.
        if (isStatusPart(part) && !sawStatus) {
            sawStatus = true;
            result.recipients = recipientsFromStatusFields(decodedContent(part));
        } else if (result.originalMessageId.isEmpty()) {
            result.originalMessageId = returnedMessageId(part);
        }
    }
    if (result.recipients.isEmpty()) {
        return fail(ErrorNumber::InvalidArgument,
            sawStatus ? QStringLiteral("delivery report names no recipient")
                      : QStringLiteral("delivery report without its status part"));
    }
    return result;
}

} // namespace

Result<std::optional<DeliveryReport>> readDeliveryReport(const QByteArray &raw)
{
    const GObjectPtr<GMimeMessage> message = parseMessage(raw);
    if (!message)
        return std::nullopt;
    if (GMimeObject *report = findReport(g_mime_message_get_mime_part(message.get()))) {
        Result<DeliveryReport> read = readStandardReport(report);
        if (!read)
            return std::unexpected(read.error());
        return std::optional<DeliveryReport>(std::move(*read));
    }
    return readQuotedReport(message.get());
}

/*
 * Helpers over GMime for the report readers: a message is parsed from raw bytes, then its parts
 * are examined for content types, headers, decoded bodies and returned Message-IDs. Objects
 * created here are held in GObjectPtr, so their reference is dropped when it goes out of scope.
 * Parts obtained from a message are borrowed and are not unreffed. parseMessage runs
 * ensureMimeReady() itself before touching GMime.
 */
#include "bounces/mimeobjects.h"

#include "bounces/statusfields.h"

#include <mutex>

void ensureMimeReady()
{
    // call_once makes concurrent first callers wait until the single g_mime_init has finished.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

GObjectPtr<GMimeMessage> parseMessage(const QByteArray &raw)
{
    ensureMimeReady();
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    // Reads the bytes as one message rather than as an mbox with From_ separator lines.
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return GObjectPtr<GMimeMessage>(g_mime_parser_construct_message(parser.get(), nullptr));
}

QByteArray decodedContent(GMimeObject *part)
{
    if (!part)
        return {};
    if (GMIME_IS_MESSAGE_PART(part)) {
        // An encapsulated message: its text as written, headers and all.
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (!inner)
            return {};
        GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
        // A null format-options argument selects GMime's defaults.
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
        GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
        // bytes belongs to the memory stream, so it is copied into the QByteArray before out
        // releases it.
        return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
    }
    if (!GMIME_IS_PART(part))
        return {};
    GMimeDataWrapper *content = g_mime_part_get_content(GMIME_PART(part));
    if (!content)
        return {};
    GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
    // Writing through the data wrapper undoes the part's transfer encoding, such as base64 or
    // quoted-printable, and leaves the charset alone.
    g_mime_data_wrapper_write_to_stream(content, out.get());
    GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

QString headerValue(GMimeObject *object, const char *name)
{
    const char *value = object ? g_mime_object_get_header(object, name) : nullptr;
    return value ? QString::fromUtf8(value).simplified() : QString();
}

bool hasContentType(GMimeObject *object, const char *type, const char *subtype)
{
    GMimeContentType *contentType = object ? g_mime_object_get_content_type(object) : nullptr;
    return contentType && g_mime_content_type_is_type(contentType, type, subtype);
}

QByteArray returnedMessageId(GMimeObject *part)
{
    // An attached message is already parsed, so its Message-ID is read directly; header-only parts
    // are passed to messageIdOfHeaders as raw text.
    if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage *original = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        const char *id = original ? g_mime_message_get_message_id(original) : nullptr;
        return id ? QByteArray(id).trimmed() : QByteArray();
    }
    if (hasContentType(part, "text", "rfc822-headers") || hasContentType(part, "message", "global-headers"))
        return messageIdOfHeaders(decodedContent(part));
    return {};
}

QString firstPlainText(GMimeObject *part)
{
    // Searches depth first through multiparts only. A message/rfc822 part is neither a text part
    // nor a multipart, so an attached original is never searched. An empty text part counts as not
    // found, and the search moves on.
    if (GMIME_IS_TEXT_PART(part) && hasContentType(part, "text", "plain")) {
        char *text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        const QString result = QString::fromUtf8(text ? text : "");
        // The text getter returns a newly allocated, charset-converted copy, which the caller
        // frees.
        g_free(text);
        return result;
    }
    if (!GMIME_IS_MULTIPART(part))
        return {};
    GMimeMultipart *multipart = GMIME_MULTIPART(part);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        const QString text = firstPlainText(g_mime_multipart_get_part(multipart, i));
        if (!text.isEmpty())
            return text;
    }
    return {};
}

#pragma once

// GMime glue for the report readers; included by this library's sources only.
#include <gmime/gmime.h>

#include <QByteArray>
#include <QString>

#include <memory>

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// GMime's one-time set-up; safe to call from any thread, any number of times.
void ensureMimeReady();

// The message as GMime reads it; null only when nothing could be read at all.
GObjectPtr<GMimeMessage> parseMessage(const QByteArray &raw);

// A leaf part's content with its transfer encoding undone (the charset is left alone).
QByteArray decodedContent(GMimeObject *part);

// A header's value, unfolded and decoded; empty when absent.
QString headerValue(GMimeObject *object, const char *name);

bool hasContentType(GMimeObject *object, const char *type, const char *subtype);

// The Message-ID of a returned original (message/rfc822, text/rfc822-headers or
// message/global-headers part), without angle brackets; empty for any other part.
QByteArray returnedMessageId(GMimeObject *part);

// The first plain-text part, outside any attached message, as UTF-8 text.
QString firstPlainText(GMimeObject *part);

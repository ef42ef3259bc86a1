/*
 * Reads the raw reply bytes that ImapFolder captures, and builds the mailbox names its commands
 * send. Each reader looks only at the untagged lines it cares about and passes over the rest.
 * Names are converted to modified UTF-7 with GLib's g_convert, and quotedMailbox escapes that
 * result as a quoted string.
 */
#include "bounces/imapreplies.h"

#include <glib.h>

#include <QRegularExpression>

#include <algorithm>

// mid(8) drops the "* SEARCH" prefix. Words that are not positive numbers, such as the empty ones
// from repeated spaces or a 0, are skipped. The list is sorted at the end because several SEARCH
// lines may arrive.
QList<quint32> uidsFromSearch(const QByteArray &received)
{
    QList<quint32> uids;
    for (const QByteArray &line : received.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("* SEARCH"))
            continue;
        for (const QByteArray &word : trimmed.mid(8).split(' ')) {
            bool ok = false;
            const quint32 uid = word.toUInt(&ok);
            if (ok && uid > 0)
                uids.append(uid);
        }
    }
    std::sort(uids.begin(), uids.end());
    return uids;
}

std::optional<QByteArray> literalFromFetch(const QByteArray &received)
{
    static const QRegularExpression fetch(
        QStringLiteral(R"(^\* \d+ FETCH \(.*\{(\d+)\}\r?\n$)"), QRegularExpression::CaseInsensitiveOption);
    // Line by line up to the FETCH reply only: the literal after it may be megabytes.
    qsizetype lineStart = 0;
    // Gives up when a line has no LF before a FETCH reply is found. For example, "* 3 FETCH
    // (BODY[]<0> {120}" followed by 120 bytes yields those bytes, while only 100 remaining bytes
    // yields nothing.
    while (lineStart < received.size()) {
        qsizetype lineEnd = received.indexOf('\n', lineStart);
        if (lineEnd < 0)
            return std::nullopt;
        ++lineEnd;
        const QRegularExpressionMatch match
            = fetch.match(QString::fromLatin1(received.constData() + lineStart, lineEnd - lineStart));
        if (match.hasMatch()) {
            bool ok = false;
            const qsizetype size = match.captured(1).toLongLong(&ok);
            if (!ok || lineEnd + size > received.size())
                return std::nullopt;
            return received.mid(lineEnd, size);
        }
        lineStart = lineEnd;
    }
    return std::nullopt;
}

QString delimiterFromList(const QByteArray &received)
{
    static const QRegularExpression list(QStringLiteral(R"re(^\* LIST \([^)]*\) "((?:\\.|[^"\\])+)")re"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = list.match(QString::fromLatin1(received));
    // A NIL delimiter is not quoted, does not match, and falls back to "/".
    if (!match.hasMatch())
        return QStringLiteral("/");
    return match.captured(1).remove(u'\\');
}

bool listNamesMailbox(const QByteArray &received)
{
    static const QRegularExpression list(QStringLiteral(R"(^\* LIST )"),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return list.match(QString::fromLatin1(received)).hasMatch();
}

QByteArray imapMailboxName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    gchar *converted = g_convert(utf8.constData(), utf8.size(), "UTF-7-IMAP", "UTF-8", nullptr, nullptr, nullptr);
    // When the conversion fails, the UTF-8 bytes are sent as they are.
    if (!converted)
        return utf8;
    const QByteArray encoded(converted);
    g_free(converted);
    return encoded;
}

QByteArray quotedMailbox(const QString &name)
{
    QByteArray encoded = imapMailboxName(name);
    encoded.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + encoded + '"';
}

#include "queue/requestfile.h"

#include "common/ansi.h"
#include "common/texthelpers.h"

#include <QDir>
#include <QFileInfo>

namespace {

enum class Tag { FromAddress, FromName, ReplyTo, ToAddress, Bcc, Cc, Subject, Attachment1, Attachment2, Body, None };

struct TagInfo {
    const char16_t *name;
    Tag tag;
};

constexpr TagInfo kTags[] = {
    { u"fromaddress", Tag::FromAddress },
    { u"fromname", Tag::FromName },
    { u"replyto", Tag::ReplyTo },
    { u"toaddress", Tag::ToAddress },
    { u"toblindcarboncopy", Tag::Bcc },
    { u"tocarboncopy", Tag::Cc },
    { u"subject", Tag::Subject },
    { u"attachments", Tag::Attachment1 },
    { u"attachments1", Tag::Attachment2 },
    { u"body", Tag::Body },
};

Tag tagOf(const QString &trimmed, QString *endTag)
{
    for (const TagInfo &t : kTags) {
        if (trimmed == QStringView(t.name)) {
            *endTag = QStringLiteral("end-") + trimmed;
            return t.tag;
        }
    }
    return Tag::None;
}

// The text's lines one at a time, as views into it: a request file of millions of short lines
// (bare CRs) never becomes millions of strings. A line ends at CR, or at CR LF; text after the
// last line end is a last line of its own.
class LineCursor {
public:
    explicit LineCursor(const QString &text)
        : m_text(text)
    {
        find();
    }

    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }
    [[nodiscard]] QStringView current() const { return QStringView(m_text).mid(m_start, m_end - m_start); }
    [[nodiscard]] bool isLast() const { return m_next >= m_text.size(); }
    void next()
    {
        m_start = m_next;
        find();
    }

private:
    void find()
    {
        const qsizetype cr = m_text.indexOf(QLatin1Char('\r'), m_start);
        m_end = cr < 0 ? m_text.size() : cr;
        m_next = cr < 0 ? m_text.size() : (cr + 1 < m_text.size() && m_text[cr + 1] == u'\n' ? cr + 2 : cr + 1);
    }

    const QString &m_text;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    qsizetype m_next = 0;
};

// Blanks (code 32 only) off both ends, as trimBlanks does, without a copy.
QStringView trimmedBlanks(QStringView line)
{
    while (!line.isEmpty() && line.front() == u' ')
        line = line.mid(1);
    while (!line.isEmpty() && line.back() == u' ')
        line.chop(1);
    return line;
}

class Reader {
public:
    Reader(const QString &text, const QString &baseDir, const AttachmentRules &rules)
        : m_lines(text)
        , m_baseDir(baseDir)
        , m_rules(rules)
    {
    }

    RequestReading read()
    {
        if (m_lines.isEmpty())
            return refuse(QStringLiteral("Formato Invalido"));
        while (!isLast() && !m_out.refused) {
            QString endTag;
            const Tag tag = tagOf(trimBlanks(current()), &endTag);
            if (tag == Tag::None)
                return refuse(QStringLiteral("Formato invalido"));
            next();
            if (tag == Tag::FromAddress || tag == Tag::ToAddress) {
                if (isLast() || trimBlanks(current()) == endTag)
                    return refuse(tag == Tag::FromAddress ? QStringLiteral("Falta endereço do envio")
                                                          : QStringLiteral("Falta endereço para envio"));
                field(tag) = trimBlanks(current());
                skipTo(endTag);
            } else if (isLast()) {
                return refuse(QStringLiteral("Formato incompleto"));
            } else if (trimBlanks(current()) == endTag) {
                field(tag).clear();
            } else if (tag == Tag::Body) {
                m_out.request.body = readBody(endTag);
            } else {
                field(tag) = trimBlanks(current());
                if (tag == Tag::Attachment1 || tag == Tag::Attachment2)
                    checkAttachment(field(tag),
                        tag == Tag::Attachment1 ? m_out.request.attachment1Id : m_out.request.attachment2Id);
                skipTo(endTag);
            }
            if (isLast())
                break;
            next();
        }
        if (m_ignoredUnnamed > 0)
            m_out.ignoredLines << QStringLiteral("mais %1 linhas ignoradas").arg(m_ignoredUnnamed);
        if (!m_out.refused) {
            const QString bodyFile = readyBodyFile(m_out.request);
            if (const Status allowed
                = checkSendableFile(bodyFile, QStringLiteral("Arquivo do corpo"), m_rules, &m_out.request.bodyFileId);
                !allowed)
                return refuse(allowed.error().description);
            if (const Status fits = checkMessageSize(m_out.request, m_rules.maxMessageBytes); !fits)
                return refuse(fits.error().description);
        }
        return m_out;
    }

private:
    QString current() const { return m_lines.current().toString(); }
    bool isLast() const { return m_lines.isLast(); }
    void next() { m_lines.next(); }

    // The body's lines, each trimmed and ended by CR LF, up to its end tag. Measured first and
    // then copied once, so the body never holds more than its own size.
    QString readBody(const QString &endTag)
    {
        const auto isEnd = [&](const LineCursor &at) { return at.isLast() || trimmedBlanks(at.current()) == endTag; };
        qsizetype size = 0;
        LineCursor ahead = m_lines;
        do {
            size += trimmedBlanks(ahead.current()).size() + 2;
            ahead.next();
        } while (!isEnd(ahead));
        QString body;
        body.reserve(size);
        do {
            body += trimmedBlanks(m_lines.current());
            body += QStringLiteral("\r\n");
            next();
        } while (!isEnd(m_lines));
        return body;
    }

    // Only a section's first content line carries its value (the ERP programs that write these
    // files rely on it); each further one is named, so that a second recipient or attachment
    // written on a line of its own is not dropped without a word.
    void skipTo(const QString &endTag)
    {
        while (!isLast()) {
            next();
            const QString line = trimBlanks(current());
            if (line == endTag)
                return;
            if (line.isEmpty())
                continue;
            // A file of millions of such lines is named by its first few and a count.
            if (m_out.ignoredLines.size() < kNamedIgnoredLines)
                m_out.ignoredLines << QStringLiteral("linha ignorada na seção %1: %2").arg(endTag.mid(4), line);
            else
                ++m_ignoredUnnamed;
        }
    }

    QString &field(Tag tag)
    {
        switch (tag) {
        case Tag::FromAddress:
            return m_out.request.fromAddress;
        case Tag::ToAddress:
            return m_out.request.toAddress;
        case Tag::Bcc:
            return m_out.request.bccAddress;
        case Tag::Cc:
            return m_out.request.ccAddress;
        case Tag::Subject:
            return m_out.request.subject;
        case Tag::Attachment1:
            return m_out.request.attachment1;
        case Tag::Attachment2:
            return m_out.request.attachment2;
        case Tag::Body:
            return m_out.request.body;
        default:
            return m_unused;
        }
    }

    void checkAttachment(QString &path, QString &identity)
    {
        const QString original = path;
        if (!path.isEmpty() && QFileInfo(path).isRelative())
            path = QDir(m_baseDir).absoluteFilePath(path);
        const QFileInfo info(path);
        // A file that is there but may not be sent says why; a missing or empty one keeps
        // the classic message.
        if (!path.isEmpty() && info.exists()) {
            if (const Status allowed = checkSendableFile(path, QStringLiteral("Anexo"), m_rules, &identity); !allowed) {
                refuse(allowed.error().description);
                return;
            }
        }
        if (path.isEmpty() || !info.isFile() || info.size() == 0) {
            m_out.refused = true;
            m_out.reason = QStringLiteral("Arq. Anexo ") + original + QStringLiteral(" Invalido");
        }
    }

    RequestReading refuse(const QString &reason)
    {
        m_out.refused = true;
        m_out.reason = reason;
        return m_out;
    }

    static constexpr qsizetype kNamedIgnoredLines = 20;
    LineCursor m_lines;
    qsizetype m_ignoredUnnamed = 0;
    QString m_baseDir;
    const AttachmentRules &m_rules;
    RequestReading m_out;
    QString m_unused;
};

} // namespace

RequestReading readRequestText(const QString &text, const QString &baseDir, const AttachmentRules &rules)
{
    // Only CR LF (or CR) ends a line: a file written with Linux line ends is one long line,
    // which would reach the mailer with no sender and fail there with a reason that hides why.
    if (text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return RequestReading { {}, true, QStringLiteral("Arquivo sem quebras de linha CR LF"), {} };
    return Reader(text, baseDir, rules).read();
}

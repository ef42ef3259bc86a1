/*
 * Runs smtp_sink.py under python3 as a child process, reads what it leaves in a temporary
 * directory, and parses the captured mail into headers, text and attachments. start() turns
 * Options into command-line flags, waits for the script's port file and reads the port from it.
 * messages() pairs each .json metadata file in messages/ with the .eml file of the same base name,
 * and the counter files feed connectionCount() and throttledCount(). parseMail() keeps the
 * top-level headers and walks the MIME tree through collectParts(), undoing transfer encodings,
 * charsets and encoded words.
 */
#include "smtpsink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString decodeCharset(const QByteArray &bytes, const QByteArray &charset)
{
    // An empty charset is read as US-ASCII; a charset name the decoder does not know falls back to
    // Latin-1, one character per byte.
    QStringDecoder decoder(charset.isEmpty() ? "us-ascii" : charset.constData());
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

QByteArray decodeQuotedPrintable(const QByteArray &in, bool underscoreIsSpace)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // Only in RFC 2047 Q words does '_' stand for a space.
        if (c == '_' && underscoreIsSpace) {
            out += ' ';
        } else if (c == '=' && i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {
            i += (in[i + 1] == '\r' && i + 2 < in.size() && in[i + 2] == '\n') ? 2 : 1;
        } else if (c == '=' && i + 2 < in.size()) {
            bool ok = false;
            // "=C3" gives the byte 0xC3 and skips the two hex digits; a pair that is not hex keeps
            // the '=' as text, and so does an '=' within the last two bytes.
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(v);
                i += 2;
            } else {
                out += c;
            }
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray decodeTransfer(const QByteArray &body, const QByteArray &encoding)
{
    const QByteArray e = encoding.trimmed().toLower();
    // The encoding is compared trimmed and lower-cased; any other value, 7bit or none, leaves the
    // body unchanged.
    if (e == "base64")
        return QByteArray::fromBase64(body);
    if (e == "quoted-printable")
        return decodeQuotedPrintable(body, false);
    return body;
}

struct HeaderBlock {
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header whose name matches without regard to case; empty when absent.
    QByteArray value(const QByteArray &name) const
    {
        for (const auto &[n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
};

HeaderBlock splitHeaders(const QByteArray &raw)
{
    HeaderBlock block;
    // Prefers CR LF CR LF, then LF LF; with neither, the whole text is headers and the body is
    // empty.
    qsizetype end = raw.indexOf("\r\n\r\n");
    qsizetype bodyStart = end + 4;
    if (end < 0) {
        end = raw.indexOf("\n\n");
        bodyStart = end + 2;
    }
    if (end < 0) {
        end = raw.size();
        bodyStart = raw.size();
    }
    const QByteArray head = raw.left(end);
    block.body = raw.mid(bodyStart);
    for (QByteArray line : head.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        // A line starting with a blank continues the previous header and is appended with its
        // leading blank.
        if ((line[0] == ' ' || line[0] == '\t') && !block.headers.isEmpty()) {
            block.headers.last().second += line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are dropped.
        if (colon > 0)
            block.headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    return block;
}

// "type/subtype; a=b; c="d"" into the lower-case value and its parameters; RFC 2231
// "name*=charset''%xx" parameters come back decoded under their plain name.
struct HeaderValue {
    QByteArray value;
    QList<QPair<QByteArray, QString>> params;

    QString param(const QByteArray &name) const
    {
        for (const auto &[n, v] : params)
            if (n == name)
                return v;
        return {};
    }
};

// Example: "attachment; filename*=utf-8''my%20file.txt" gives the value "attachment" and filename
// "my file.txt"; parameter names are lower-cased.
HeaderValue parseHeaderValue(const QByteArray &text)
{
    HeaderValue h;
    QList<QByteArray> pieces;
    QByteArray current;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash takes the next character literally.
        if (inQuotes && c == '\\' && i + 1 < text.size()) {
            current += text[++i];
            continue;
        }
        // Quote characters toggle quoting and are themselves dropped.
        if (c == '"')
            inQuotes = !inQuotes;
        if (c == ';' && !inQuotes) {
            pieces.append(current.trimmed());
            current.clear();
        } else if (c != '"') {
            current += c;
        }
    }
    pieces.append(current.trimmed());
    // pieces holds at least the text after the last ';', so takeFirst() never runs on an empty
    // list, even for empty input.
    h.value = pieces.takeFirst().toLower();
    QList<QPair<QByteArray, QString>> extended;
    for (const QByteArray &p : pieces) {
        const qsizetype eq = p.indexOf('=');
        if (eq <= 0)
            continue;
        QByteArray name = p.left(eq).trimmed().toLower();
        const QByteArray value = p.mid(eq + 1).trimmed();
        if (name.endsWith('*')) {
            name.chop(1);
            const QList<QByteArray> parts = value.split('\'');
            // A value without exactly two apostrophes is read as percent-encoded US-ASCII; a
            // numbered piece such as filename*0* is stored under "filename*0".
            const QByteArray charset = parts.size() == 3 ? parts[0] : QByteArray("us-ascii");
            const QByteArray encoded = parts.size() == 3 ? parts[2] : value;
            extended.append({ name, decodeCharset(QByteArray::fromPercentEncoding(encoded), charset) });
        } else {
            h.params.append({ name, decodeRfc2047(value) });
        }
    }
    // Extended parameters go first, so param() prefers them over a plain one of the same name.
    h.params = extended + h.params;
    return h;
}

void collectParts(const QByteArray &raw, ParsedMail &mail)
{
    const HeaderBlock block = splitHeaders(raw);
    const HeaderValue type
        = parseHeaderValue(block.value("Content-Type").isEmpty() ? QByteArray("text/plain; charset=us-ascii")
                                                                 : block.value("Content-Type"));
    if (type.value.startsWith("multipart/")) {
        // The boundary gets its "--" prefix, and the body a leading CR LF, so a delimiter at its
        // very start is found like the others.
        const QByteArray delimiter = "--" + type.param("boundary").toLatin1();
        QByteArray body = "\r\n" + block.body;
        qsizetype pos = body.indexOf("\r\n" + delimiter);
        while (pos >= 0) {
            qsizetype start = body.indexOf('\n', pos + 2);
            // Each part begins on the line after its delimiter; a delimiter followed by "--"
            // closes the multipart and ends the loop.
            if (start < 0 || body.mid(pos + 2 + delimiter.size(), 2) == "--")
                break;
            ++start;
            const qsizetype next = body.indexOf("\r\n" + delimiter, start);
            // A part with no delimiter after it is dropped.
            if (next < 0)
                break;
            // Nested multiparts recurse into the same mail, so their leaves are collected in
            // document order.
            collectParts(body.mid(start, next - start), mail);
            pos = next;
        }
        return;
    }

    const QByteArray content = decodeTransfer(block.body, block.value("Content-Transfer-Encoding"));
    const HeaderValue disposition = parseHeaderValue(block.value("Content-Disposition"));
    QString name = disposition.param("filename");
    if (name.isEmpty())
        name = type.param("name");
    // A part counts as an attachment when declared so, or when it carries any file name, even
    // inline.
    const bool isAttachment = disposition.value == "attachment" || !name.isEmpty();
    // Only the first text part that is not an attachment becomes the body text; later text parts
    // are kept as attachments.
    if (!isAttachment && type.value.startsWith("text/") && mail.textType.isEmpty()) {
        mail.textType = type.value;
        mail.textCharset = type.param("charset").toLatin1().toLower();
        mail.text = decodeCharset(content, mail.textCharset);
        return;
    }
    mail.attachments.append({ name, type.value, content });
}

} // namespace

// Example: "=?utf-8?Q?a_b?= =?utf-8?Q?c?=" gives "a bc": the underscore becomes a space and the
// blank between the two words is dropped.
QString decodeRfc2047(const QByteArray &value)
{
    static const QRegularExpression word(u"=\\?([^?]+)\\?([BbQq])\\?([^?]*)\\?="_s);
    const QString text = QString::fromLatin1(value);
    QString out;
    QByteArray pendingBytes;
    QByteArray pendingCharset;
    const auto flush = [&] {
        if (!pendingBytes.isEmpty())
            out += decodeCharset(pendingBytes, pendingCharset);
        pendingBytes.clear();
    };
    qsizetype last = 0;
    bool previousWasWord = false;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString between = text.mid(last, m.capturedStart() - last);
        // Blanks between two encoded words are folding, not text.
        if (!(previousWasWord && between.trimmed().isEmpty())) {
            flush();
            out += between;
        }
        const QByteArray charset = m.captured(1).toLatin1().toLower();
        const QByteArray payload = m.captured(3).toLatin1();
        // Bytes of consecutive words in one charset are decoded together, so a multi-byte
        // character split across two words comes out whole.
        if (charset != pendingCharset)
            flush();
        pendingCharset = charset;
        pendingBytes += m.captured(2).compare(u"B"_s, Qt::CaseInsensitive) == 0 ? QByteArray::fromBase64(payload)
                                                                                : decodeQuotedPrintable(payload, true);
        last = m.capturedEnd();
        previousWasWord = true;
    }
    flush();
    // Text after the last encoded word is kept as it is.
    out += text.mid(last);
    return out;
}

ParsedMail parseMail(const QByteArray &raw)
{
    ParsedMail mail;
    // Only the top-level headers are kept; part headers are used while collecting and then
    // dropped.
    mail.headers = splitHeaders(raw).headers;
    collectParts(raw, mail);
    return mail;
}

bool ParsedMail::hasHeader(const QByteArray &name) const
{
    return std::any_of(
        headers.begin(), headers.end(), [&](const auto &h) { return h.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// The first header of that name, matched without regard to case; empty when absent, just as for an
// empty value.
QByteArray ParsedMail::header(const QByteArray &name) const
{
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QString ParsedMail::decodedHeader(const QByteArray &name) const
{
    return decodeRfc2047(header(name));
}

SmtpSink::SmtpSink()
    : SmtpSink(Options {})
{
}

SmtpSink::SmtpSink(Options options)
    : m_options(std::move(options))
{
}

SmtpSink::~SmtpSink()
{
    stop();
}

namespace {

// The sink's command-line options for what a test asks of it (logins, TLS, faults).
QStringList sinkOptions(const SmtpSink::Options &options)
{
    // A flag is added only when its option is set (non-empty, true or above zero), so unset
    // options leave the script's defaults; list options repeat their flag once per entry.
    QStringList args;
    if (!options.authUser.isEmpty())
        args << u"--auth"_s << options.authUser + u':' + options.authPassword;
    if (!options.tlsCert.isEmpty())
        args << u"--tls"_s << options.tlsCert << options.tlsKey;
    if (options.implicitTls)
        args << u"--implicit-tls"_s;
    if (!options.xoauth2User.isEmpty())
        args << u"--xoauth2"_s << options.xoauth2User + u':' + options.xoauth2Token;
    if (options.xoauth2Challenge)
        args << u"--xoauth2-challenge"_s;
    if (!options.loginReply.isEmpty())
        args << u"--auth-reply"_s << options.loginReply;
    for (const QString &r : options.refuseRecipients)
        args << u"--refuse-rcpt"_s << r;
    if (options.tempFailures > 0)
        args << u"--tempfail"_s << QString::number(options.tempFailures);
    if (options.hang)
        args << u"--hang"_s;
    for (const QString &r : options.tempFailRecipients)
        args << u"--tempfail-rcpt"_s << r;
    for (const QString &f : options.faults)
        args << u"--fault"_s << f;
    if (options.closeAfter > 0)
        args << u"--close-after"_s << QString::number(options.closeAfter);
    if (options.refuseAfter > 0)
        args << u"--refuse-after"_s << QString::number(options.refuseAfter);
    for (const QString &r : options.silentRecipients)
        args << u"--silent-rcpt"_s << r;
    for (const QString &r : options.dropRecipients)
        args << u"--drop-rcpt"_s << r;
    if (options.dataReplyDelaySeconds > 0)
        args << u"--data-delay"_s << QString::number(options.dataReplyDelaySeconds);
    if (!options.startTlsReply.isEmpty())
        args << u"--starttls-reply"_s << options.startTlsReply;
    if (options.replyDelaySeconds > 0)
        args << u"--delay"_s << QString::number(options.replyDelaySeconds);
    if (options.minIntervalSeconds > 0)
        args << u"--min-interval"_s << QString::number(options.minIntervalSeconds);
    if (options.throttleClose)
        args << u"--throttle-close"_s;
    if (options.throttleAfter > 0)
        args << u"--throttle-after"_s << QString::number(options.throttleAfter);
    return args;
}

} // namespace

bool SmtpSink::start(int timeoutMs)
{
    // Stopping first lets start() be called again to relaunch with the same options.
    stop();
    if (!m_dir.isValid()) {
        m_error = u"no temporary directory: "_s + m_dir.errorString();
        return false;
    }
    const QString portFile = m_dir.filePath(u"port"_s);
    // A port file left from an earlier run would read as ready, so it is removed before the
    // launch.
    QFile::remove(portFile);
    // The output directory is made before the launch, so it exists when passed as --outdir.
    QDir(m_dir.path()).mkpath(u"messages"_s);

    QStringList args { QStringLiteral(TAVELMOR_TEST_SUPPORT_DIR) + u"/smtp_sink.py"_s, u"--outdir"_s, outputDir(),
        u"--port-file"_s, portFile };
    args << sinkOptions(m_options);

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the output of earlier starts in server.log, which serverOutput() returns
    // whole.
    m_process->setStandardOutputFile(m_dir.filePath(u"server.log"_s), QIODevice::Append);
    m_process->start(u"/usr/bin/python3"_s, args);
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = u"the SMTP sink did not start: "_s + m_process->errorString();
        m_process.reset();
        return false;
    }

    // The deadline starts after waitForStarted(), so start() can take up to about twice timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    while (!QFile::exists(portFile)) {
        if (m_process->state() != QProcess::Running || deadline.hasExpired()) {
            m_error = u"the SMTP sink did not come up: "_s + serverOutput();
            stop();
            return false;
        }
        // qWait() keeps the event loop running while this polls every 20 ms.
        QTest::qWait(20);
    }
    QFile f(portFile);
    if (!f.open(QIODevice::ReadOnly)) {
        m_error = u"cannot read "_s + portFile;
        stop();
        return false;
    }
    // Text that is not a number yields port 0 and a false result.
    m_port = static_cast<quint16>(f.readAll().trimmed().toUInt());
    return m_port != 0;
}

void SmtpSink::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // terminate() first; kill() only if the process is still alive after 5 s.
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
    // Port 0 marks no server, and server() then shows it.
    m_port = 0;
}

bool SmtpSink::isRunning() const
{
    // False after stop(), and once the script has exited by itself.
    return m_process && m_process->state() == QProcess::Running;
}

QString SmtpSink::server() const
{
    return host() + u':' + QString::number(m_port);
}

QString SmtpSink::outputDir() const
{
    return m_dir.filePath(u"messages"_s);
}

QList<SinkMessage> SmtpSink::messages() const
{
    QList<SinkMessage> list;
    const QDir dir(outputDir());
    // Files come in name order. A .json whose .eml is missing, or either file unreadable, is
    // skipped.
    for (const QString &name : dir.entryList({ u"*.json"_s }, QDir::Files, QDir::Name)) {
        QFile meta(dir.filePath(name));
        QFile eml(dir.filePath(name.chopped(5) + u".eml"_s));
        if (!meta.open(QIODevice::ReadOnly) || !eml.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(meta.readAll()).object();
        SinkMessage m;
        m.mailFrom = o.value(u"mail_from"_s).toString();
        for (const QJsonValue &r : o.value(u"rcpt_tos"_s).toArray())
            m.recipients << r.toString();
        m.authLogin = o.value(u"auth_login"_s).toString();
        m.tls = o.value(u"tls"_s).toBool();
        m.connection = o.value(u"connection"_s).toInt();
        m.raw = eml.readAll();
        list << m;
    }
    return list;
}

bool SmtpSink::waitForMessages(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    // Rereads the whole directory every 50 ms; returns true as soon as at least count messages
    // exist, so extra ones do not fail the wait.
    while (messages().size() < count) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

void SmtpSink::clearMessages()
{
    QDir dir(outputDir());
    // Only message files are removed; the connection and throttle counter files stay.
    for (const QString &name : dir.entryList({ u"*.json"_s, u"*.eml"_s }, QDir::Files))
        dir.remove(name);
}

int SmtpSink::connectionCount() const
{
    QFile f(m_dir.filePath(u"connections"_s));
    // 0 when the counter file is missing or unreadable.
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
}

int SmtpSink::throttledCount() const
{
    QFile f(m_dir.filePath(u"throttled"_s));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
}

QString SmtpSink::serverOutput() const
{
    QFile f(m_dir.filePath(u"server.log"_s));
    // Holds stdout and stderr merged, from every start of this sink.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

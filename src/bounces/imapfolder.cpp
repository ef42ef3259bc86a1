/*
 * Talks IMAP through one libcurl easy handle, which is built on the first exchange() and reused by
 * every later command of the object. Each public method sends custom commands through exchange().
 * exchange() points the handle at either the folder URL or the bare server URL, collects the lines
 * the server sends through curl's debug callback, and turns a curl failure into an ImapCause with
 * the server's last line attached. unseen() and fetch() only read. markProcessed() first resolves
 * the processed folder's name once per object, using LIST for the delimiter, LIST to look for the
 * folder, and CREATE plus SUBSCRIBE when it is absent. It then flags the message \Seen and moves
 * it, falling back to copy, \Deleted and UID EXPUNGE when MOVE is refused.
 */
#include "bounces/imapfolder.h"

#include "bounces/imapreplies.h"

#include <curl/curl.h>

namespace {

// Deleter that lets the unique_ptr in Connection release the easy handle with curl_easy_cleanup.
struct CurlCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};

// Sorts a curl result into the mailbox-level causes; any code not listed here, timeouts and
// connection errors among them, counts as Unreachable.
ImapCause causeOf(CURLcode code, const char *error)
{
    switch (code) {
    case CURLE_LOGIN_DENIED:
        // curl says the same of a folder the server would not open as of a refused login.
        return qstrncmp(error, "Select failed", 13) == 0 ? ImapCause::Refused : ImapCause::LoginRefused;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return ImapCause::Tls;
    case CURLE_QUOTE_ERROR:
        return ImapCause::Refused;
    case CURLE_WEIRD_SERVER_REPLY:
        return ImapCause::Protocol;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ImapCause::Setting;
    default:
        return ImapCause::Unreachable;
    }
}

// The server's last words, for the operator: a tagged reply line, never anything we sent.
QString lastReply(const QByteArray &received)
{
    // Trimming first drops the final CR LF, so the last element is the last real reply line rather
    // than an empty string; an empty capture yields an empty result.
    const QList<QByteArray> lines = received.trimmed().split('\n');
    QString line = lines.isEmpty() ? QString() : QString::fromUtf8(lines.last().trimmed());
    // Control characters are stripped so a server's text cannot break the log line it is written
    // into, and the cut at 200 characters keeps the description short.
    line.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return line.left(200);
}

// What the server said during one exchange. curl hands a custom command's literal data (a
// fetched message) to no write callback, but every line it reads to the debug callback.
struct Capture {
    // Only CURLINFO_HEADER_IN data is appended, so lines the client sends, the login among them,
    // never end up here.
    QByteArray received;
    bool lineCut = false; // curl dropped part of a line it found too long
};

// Registered as CURLOPT_DEBUGFUNCTION with the Connection's Capture as its data. It gathers
// incoming lines, and it sets lineCut when curl's informational text reports an over-long
// response. curl expects 0 back for the transfer to go on.
int onDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    auto *capture = static_cast<Capture *>(user);
    if (type == CURLINFO_HEADER_IN)
        capture->received.append(data, qsizetype(size));
    else if (type == CURLINFO_TEXT && QByteArrayView(data, qsizetype(size)).startsWith("Excessive server response"))
        capture->lineCut = true;
    return 0;
}

// Accepts and drops whatever body data curl delivers; returning the full byte count keeps curl
// from treating the write as failed, and replies are read from the debug capture instead.
size_t discard(char *, size_t size, size_t count, void *)
{
    return size * count;
}

} // namespace

// Per-object curl state created by the first exchange(). The handle holds the addresses of
// errorBuffer and capture, so both live inside this heap object and stay put. The two URLs are
// kept ready so each exchange can switch between folder and server.
struct ImapFolder::Connection {
    std::unique_ptr<CURL, CurlCleanup> handle;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Capture capture;
    std::string folderUrl;
    std::string serverUrl;
};

// Path components rather than one joined string, because the delimiter that joins them is learned
// from the server.
QStringList ImapFolder::defaultProcessedFolder()
{
    return { QStringLiteral("Tavelmor"), QStringLiteral("Processadas") };
}

// No network work happens here; the connection opens on the first command.
ImapFolder::ImapFolder(ImapAccount account, QStringList processedFolder)
    : m_account(std::move(account))
    , m_processedFolder(std::move(processedFolder))
{
}

// Defined here, where Connection is a complete type, so the unique_ptr can destroy it.
ImapFolder::~ImapFolder() = default;

namespace {

// Long enough for a SEARCH reply naming tens of thousands of messages on one line.
constexpr long ReplyBufferBytes = 512 * 1024;

// Sets everything that stays fixed for the handle's life, while URL and command are set per
// exchange. Limiting the protocols to exactly the chosen scheme keeps curl on it. CURLUSESSL_ALL
// makes a failed STARTTLS an error rather than a fallback to clear text.
void configure(CURL *h, const ImapAccount &account, const ImapLocation &location)
{
    const bool implicitTls = location.server.scheme() == u"imaps";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, implicitTls ? "imaps" : "imap");
    curl_easy_setopt(h, CURLOPT_USE_SSL, location.startTls ? CURLUSESSL_ALL : CURLUSESSL_NONE);
    // curl copies string options, so the temporary UTF-8 buffers may go away right after each
    // call.
    curl_easy_setopt(h, CURLOPT_USERNAME, account.user.toUtf8().constData());
    if (account.login == ImapLogin::Xoauth2) {
        curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, account.secret.toUtf8().constData());
        // Not OAUTHBEARER, which curl would prefer where a server offers both.
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
    } else {
        curl_easy_setopt(h, CURLOPT_PASSWORD, account.secret.toUtf8().constData());
    }
    if (!account.caFile.isEmpty()) {
        // The given authority besides the system's, not instead of them.
        curl_easy_setopt(h, CURLOPT_CAINFO, account.caFile.toLocal8Bit().constData());
        // Adds the system certificate directory as CAPATH beside the given file, so both sources
        // are consulted when verifying the server.
        curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    // CONNECTTIMEOUT bounds only the connect phase; TIMEOUT bounds each whole curl_easy_perform, a
    // message's fetch included.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(account.connectSeconds));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, long(account.commandSeconds));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, ReplyBufferBytes);
    // Keeps curl from using signals for its timeouts, which a multithreaded program cannot rely
    // on.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
    // Without VERBOSE curl never calls the debug callback, so Capture would stay empty and no
    // reply could be parsed.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
}

} // namespace

// Runs one command and returns the raw lines the server sent. inFolder picks the folder URL, which
// makes curl select that folder first, over the bare server URL used for commands about no folder.
ImapResult<QByteArray> ImapFolder::exchange(bool inFolder, const QByteArray &command)
{
    // A Setting failure from locateFolder leaves m_connection null, so every later call checks
    // again and fails the same way.
    if (!m_connection) {
        const ImapResult<ImapLocation> location = locateFolder(m_account);
        if (!location)
            return std::unexpected(location.error());
        auto connection = std::make_unique<Connection>();
        connection->handle.reset(curl_easy_init());
        if (!connection->handle)
            return std::unexpected(imapFailure(ImapCause::Unreachable, QStringLiteral("curl_easy_init failed")));
        QUrl folder = location->server;
        // The folder's name goes into the URL in modified UTF-7, replacing the server's "/" path.
        folder.setPath(QLatin1Char('/') + QString::fromLatin1(imapMailboxName(location->folder)));
        connection->folderUrl = folder.toEncoded().toStdString();
        connection->serverUrl = location->server.toEncoded().toStdString();
        configure(connection->handle.get(), m_account, *location);
        curl_easy_setopt(connection->handle.get(), CURLOPT_ERRORBUFFER, connection->errorBuffer);
        curl_easy_setopt(connection->handle.get(), CURLOPT_DEBUGDATA, &connection->capture);
        // Stored only after every step succeeded, so a failed curl_easy_init leaves no half-built
        // connection behind.
        m_connection = std::move(connection);
    }
    Connection &c = *m_connection;
    CURL *h = c.handle.get();
    // Reset per exchange so that lines, a lineCut flag or an error text from the previous command
    // cannot leak into this one's result.
    c.capture = Capture {};
    c.errorBuffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_URL, inFolder ? c.folderUrl.c_str() : c.serverUrl.c_str());
    // curl URL-decodes a custom command: a "%" in a folder name must reach the server as itself.
    QByteArray escaped = command;
    // For example, a folder named "50%off" goes out as "50%25off", and curl's decoding turns it
    // back into "50%off".
    escaped.replace('%', "%25");
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, escaped.constData());
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        const QString reply = lastReply(c.capture.received);
        // Prefers curl's specific error buffer and falls back to the code's generic text; the
        // server's last line is appended in parentheses when there is one.
        QString description = QString::fromUtf8(c.errorBuffer[0] ? c.errorBuffer : curl_easy_strerror(code));
        if (!reply.isEmpty())
            description += QStringLiteral(" (%1)").arg(reply);
        // The raw error buffer, not the composed description, decides between Refused and
        // LoginRefused for CURLE_LOGIN_DENIED.
        return std::unexpected(imapFailure(causeOf(code, c.errorBuffer), description));
    }
    // A transfer can succeed yet have lost part of a line; reporting Protocol keeps a truncated
    // SEARCH or FETCH from being read as complete.
    if (c.capture.lineCut)
        return std::unexpected(imapFailure(ImapCause::Protocol, QStringLiteral("a reply line too long to read")));
    return std::move(c.capture.received);
}

// uidsFromSearch returns the UIDs ascending, so cutting the list to batchSize keeps the lowest
// ones, and a negative batchSize means no limit. With 5 unseen and batchSize 2, uids holds the two
// lowest and total is 5.
ImapResult<UnseenMessages> ImapFolder::unseen(qsizetype batchSize)
{
    const ImapResult<QByteArray> reply = exchange(true, QByteArrayLiteral("UID SEARCH UNSEEN"));
    if (!reply)
        return std::unexpected(reply.error());
    UnseenMessages result;
    result.uids = uidsFromSearch(*reply);
    result.total = result.uids.size();
    if (batchSize >= 0 && result.uids.size() > batchSize)
        result.uids.resize(batchSize);
    return result;
}

// With uid 17 and the default maxBytes the command reads "UID FETCH 17 BODY.PEEK[]<0.4194304>"; a
// shorter message comes back at its own length.
ImapResult<QByteArray> ImapFolder::fetch(quint32 uid, qsizetype maxBytes)
{
    // BODY.PEEK, so that reading leaves the message unseen; the partial range bounds the memory.
    const ImapResult<QByteArray> reply = exchange(
        true, "UID FETCH " + QByteArray::number(uid) + " BODY.PEEK[]<0." + QByteArray::number(maxBytes) + '>');
    if (!reply)
        return std::unexpected(reply.error());
    std::optional<QByteArray> message = literalFromFetch(*reply);
    // A missing literal, or one shorter than announced, becomes a Protocol failure rather than an
    // empty message.
    if (!message) {
        return std::unexpected(
            imapFailure(ImapCause::Protocol, QStringLiteral("no message with UID %1 came back whole").arg(uid)));
    }
    return std::move(*message);
}

// m_processedName doubles as the done flag, so only the first successful call talks to the server.
// LIST "" "" asks for the delimiter alone; with "." the default folder becomes
// "Tavelmor.Processadas".
ImapStatus ImapFolder::ensureProcessedFolder()
{
    if (!m_processedName.isEmpty())
        return {};
    const ImapResult<QByteArray> root = exchange(false, QByteArrayLiteral("LIST \"\" \"\""));
    if (!root)
        return std::unexpected(root.error());
    const QString name = m_processedFolder.join(delimiterFromList(*root));
    const QByteArray quoted = quotedMailbox(name);
    const ImapResult<QByteArray> found = exchange(false, "LIST \"\" " + quoted);
    if (!found)
        return std::unexpected(found.error());
    // An empty LIST reply means the folder is missing. A failed CREATE is returned as is, while
    // SUBSCRIBE's result is ignored.
    if (!listNamesMailbox(*found)) {
        const ImapResult<QByteArray> created = exchange(false, "CREATE " + quoted);
        if (!created)
            return std::unexpected(created.error());
        // So that a person's mail program shows it too; a server without subscriptions is no matter.
        (void)exchange(false, "SUBSCRIBE " + quoted);
    }
    // Set only once the folder is known to exist, so a failed attempt repeats the whole lookup on
    // the next call.
    m_processedName = name;
    return {};
}

// Needs m_processedName already set by ensureProcessedFolder. Only a Refused MOVE leads to the
// fallback; any other failure is returned directly.
ImapStatus ImapFolder::moveToProcessed(quint32 uid)
{
    const QByteArray target = quotedMailbox(m_processedName);
    const QByteArray number = QByteArray::number(uid);
    const ImapResult<QByteArray> moved = exchange(true, "UID MOVE " + number + ' ' + target);
    if (moved || moved.error().cause != ImapCause::Refused)
        return moved ? ImapStatus {} : std::unexpected(moved.error());
    // A server without MOVE: copy, then take out this one message alone (UID EXPUNGE), never
    // every message someone else marked deleted.
    const ImapResult<QByteArray> copied = exchange(true, "UID COPY " + number + ' ' + target);
    if (!copied)
        return std::unexpected(copied.error());
    // Each step stops the chain on failure, so a failure after COPY leaves a copy in the processed
    // folder while the original stays where it was.
    const ImapResult<QByteArray> deleted = exchange(true, "UID STORE " + number + " +FLAGS.SILENT (\\Deleted)");
    if (!deleted)
        return std::unexpected(deleted.error());
    const ImapResult<QByteArray> expunged = exchange(true, "UID EXPUNGE " + number);
    return expunged ? ImapStatus {} : std::unexpected(expunged.error());
}

// The target folder is resolved before any flag changes, so a failure there leaves the message
// untouched and unseen for the next pass; \Seen is set before the move so the moved message
// carries it.
ImapStatus ImapFolder::markProcessed(quint32 uid)
{
    const ImapStatus ready = ensureProcessedFolder();
    if (!ready)
        return ready;
    const ImapResult<QByteArray> seen
        = exchange(true, "UID STORE " + QByteArray::number(uid) + " +FLAGS.SILENT (\\Seen)");
    if (!seen)
        return std::unexpected(seen.error());
    return moveToProcessed(uid);
}

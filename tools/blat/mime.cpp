/*
 * Builds the text of an Internet message. It splits address options into display name and address,
 * folds or encodes header text to keep lines within 76 columns, encodes the body as
 * quoted-printable and attachments as base64, and puts them under the headers. buildMessage is the
 * entry point and calls the rest. The header helpers take `used`, the columns already taken on the
 * current line, so their first line leaves room for the header name. A message without attachments
 * is a single text part. With attachments, it becomes multipart/mixed: the text first, then each
 * file.
 */
#include "mime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace blat {
namespace {

// Line length not counting CR LF. Base64 lines reach it exactly; quoted-printable stops one short
// to leave room for its soft-break '='.
constexpr std::size_t kLineLimit = 76;

std::string_view trim(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool isAsciiPrintable(std::string_view s)
{
    // Accepts 0x20 to 0x7e only. Bytes of 0x80 and above fail whether char is signed (negative) or
    // unsigned (above 0x7e).
    return std::ranges::all_of(s, [](char c) { return c >= 0x20 && c < 0x7f; });
}

// atext of RFC 5322 plus the blank: what a display name may hold without quoting.
bool isPlainPhrase(std::string_view s)
{
    static constexpr std::string_view specials = "()<>[]:;@\\,.\"";
    return isAsciiPrintable(s)
        && std::ranges::none_of(s, [](char c) { return specials.find(c) != std::string_view::npos; });
}

bool isToken(std::string_view s)
{
    // The MIME tspecials plus the blank; a charset containing any of them is written quoted.
    static constexpr std::string_view tspecials = "()<>@,;:\\\"/[]?= ";
    return !s.empty() && isAsciiPrintable(s)
        && std::ranges::none_of(s, [](char c) { return tspecials.find(c) != std::string_view::npos; });
}

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        // Inside a quoted string, '"' and '\' are the only characters that need a backslash.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string hexByte(unsigned char c)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // Always three characters: '=' and two upper-case hex digits.
    return { '=', digits[c >> 4], digits[c & 0x0f] };
}

// The lead byte alone decides the length. A stray continuation byte (0x80 to 0xbf) counts as 1, so
// malformed input is taken one byte at a time.
std::size_t utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xf0)
        return 4;
    if (lead >= 0xe0)
        return 3;
    if (lead >= 0xc0)
        return 2;
    return 1;
}

// One character of Q encoding, restricted to what is also safe inside a phrase.
std::string qEncode(std::string_view character)
{
    std::string out;
    for (char ch : character) {
        const auto c = static_cast<unsigned char>(ch);
        // A blank becomes '_'. Anything outside the small safe set, including '_', '=' and '?',
        // becomes =XX, so no piece can end the encoded word early.
        if (c == ' ')
            out += '_';
        else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '!' || c == '*'
            || c == '+' || c == '-' || c == '/')
            out += ch;
        else
            out += hexByte(c);
    }
    return out;
}

std::string encodedWords(std::string_view utf8, std::size_t used)
{
    static constexpr std::string_view prefix = "=?UTF-8?Q?";
    static constexpr std::string_view suffix = "?=";
    constexpr std::size_t overhead = prefix.size() + suffix.size();
    constexpr std::size_t minimumWord = overhead + 12;

    std::string out;
    // A word with room for fewer than 12 encoded bytes on the current line starts on a folded line
    // instead. With used 60: 60 + 24 > 76, so the output begins with CR LF and a blank, and room
    // becomes 75.
    std::size_t room = used + minimumWord <= kLineLimit ? kLineLimit - used : 0;
    if (room == 0) {
        out += "\r\n ";
        room = kLineLimit - 1;
    }
    std::string word;
    const auto flush = [&] {
        out += prefix;
        out += word;
        out += suffix;
        word.clear();
    };
    for (std::size_t i = 0; i < utf8.size();) {
        // n is clipped to what remains, so a sequence cut off at the end of the input is never
        // read past it.
        const std::size_t n = std::min(utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const std::string piece = qEncode(utf8.substr(i, n));
        // A character is never split across words. When the next one would overflow, the word is
        // closed and a new one starts on a folded line. An empty word always takes the next
        // character, even one that alone overflows.
        if (!word.empty() && overhead + word.size() + piece.size() > room) {
            flush();
            out += "\r\n ";
            room = kLineLimit - 1;
        }
        word += piece;
        i += n;
    }
    if (!word.empty())
        flush();
    return out;
}

// Folds plain text before blanks so no line passes the limit where that is possible.
std::string foldPlain(std::string_view text, std::size_t used)
{
    std::string out;
    std::size_t column = used;
    std::size_t start = 0;
    while (start < text.size()) {
        // The search starts at start + 1, so each chunk carries its own leading blank, and a fold
        // goes before that blank, which then opens the continuation line.
        std::size_t next = text.find(' ', start + 1);
        if (next == std::string_view::npos)
            next = text.size();
        const std::string_view chunk = text.substr(start, next - start);
        // The first chunk and single-character chunks are never moved, so a word longer than the
        // limit stays on an overlong line rather than leaving an empty one.
        if (column + chunk.size() > kLineLimit && start > 0 && chunk.size() > 1) {
            out += "\r\n";
            column = 0;
        }
        out += chunk;
        column += chunk.size();
        start = next;
    }
    return out;
}

std::string formatAddress(const Address &a)
{
    if (a.display.empty())
        return a.addr;
    std::string phrase;
    // Bare when the name holds no specials; quoted when it is printable ASCII. Otherwise it
    // becomes encoded words. Text containing "=?" is never left bare or quoted.
    if (isPlainPhrase(a.display))
        phrase = a.display;
    else if (isAsciiPrintable(a.display) && a.display.find("=?") == std::string::npos)
        phrase = quoted(a.display);
    else
        phrase = encodedWords(a.display, 1);
    return phrase + " <" + a.addr + ">";
}

std::size_t firstLineLength(std::string_view s)
{
    const auto p = s.find("\r\n");
    return p == std::string_view::npos ? s.size() : p;
}

std::string addressHeader(std::string_view name, const std::vector<Address> &list)
{
    std::string out = std::string(name) + ": ";
    std::size_t column = out.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string piece = formatAddress(list[i]);
        if (i > 0) {
            out += ',';
            ++column;
            // After the first address, the comma is written, then a blank or a fold. Only the
            // piece's first line is measured, since an encoded phrase may already contain folds.
            // At column 70 after the comma, a 10-character address gives 81 > 76, so it folds and
            // the column becomes 1.
            if (column + 1 + firstLineLength(piece) > kLineLimit) {
                out += "\r\n ";
                column = 1;
            } else {
                out += ' ';
                ++column;
            }
        }
        out += piece;
        const auto lastBreak = piece.rfind("\r\n");
        // After a piece with folds inside, the column counts from its last fold.
        column = lastBreak == std::string::npos ? column + piece.size() : piece.size() - lastBreak - 2;
    }
    out += "\r\n";
    return out;
}

std::string contentTypeFor(std::string_view fileName)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types { {
        { ".pdf", "application/pdf" },
        { ".txt", "text/plain" },
        { ".csv", "text/csv" },
        { ".htm", "text/html" },
        { ".html", "text/html" },
        { ".xml", "application/xml" },
        { ".zip", "application/zip" },
        { ".png", "image/png" },
        { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" },
        { ".gif", "image/gif" },
        { ".xls", "application/vnd.ms-excel" },
        { ".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { ".doc", "application/msword" },
        { ".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { ".json", "application/json" },
    } };
    const auto dot = fileName.rfind('.');
    if (dot != std::string_view::npos) {
        // The extension runs from the last dot and is lowercased, so "Report.PDF" matches ".pdf".
        // A name with no dot, or an unknown extension, gets application/octet-stream.
        std::string ext(fileName.substr(dot));
        std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto &[suffix, type] : types)
            if (ext == suffix)
                return std::string(type);
    }
    return "application/octet-stream";
}

std::string percentEncoded(std::string_view utf8)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // Unreserved characters stay as they are. Every other byte, including each byte of a
        // multi-byte character, becomes %XX for the filename* parameter.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-'
            || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::string attachmentPart(const Attachment &a)
{
    // An attachment with an empty file name is named "attachment".
    std::string name = a.fileName.empty() ? std::string("attachment") : a.fileName;
    std::string nameParam;
    std::string fileNameParam;
    if (isAsciiPrintable(name)) {
        nameParam = "name=" + quoted(name);
        fileNameParam = "filename=" + quoted(name);
    } else {
        // The encoded word is for readers that never learned RFC 2231.
        nameParam = "name=\"" + encodedWords(name, 0) + "\"";
        // The encoded words may contain folds. Inside the quoted parameter, each CR LF plus blank
        // becomes two blanks.
        std::ranges::replace(nameParam, '\r', ' ');
        std::erase(nameParam, '\n');
        fileNameParam = "filename*=UTF-8''" + percentEncoded(name);
    }
    std::string out;
    out += "Content-Type: " + contentTypeFor(name) + ";\r\n " + nameParam + "\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment;\r\n " + fileNameParam + "\r\n";
    out += "\r\n";
    out += base64Lines(a.content);
    // base64Lines returns nothing for an empty file, so a line end is added. That line end is the
    // one that starts the next delimiter.
    if (a.content.empty())
        out += "\r\n";
    return out;
}

} // namespace

Address parseAddress(std::string_view text)
{
    text = trim(text);
    const auto open = text.rfind('<');
    const auto close = text.rfind('>');
    // Without a complete <...> pair, the whole trimmed text is the address and the display name is
    // empty. The last '<' and the last '>' are the ones used.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return { {}, std::string(text) };
    std::string_view display = trim(text.substr(0, open));
    std::string name;
    if (display.size() >= 2 && display.front() == '"' && display.back() == '"') {
        display = display.substr(1, display.size() - 2);
        // Inside quotes, a backslash keeps the next character literally and is itself dropped.
        for (std::size_t i = 0; i < display.size(); ++i) {
            if (display[i] == '\\' && i + 1 < display.size())
                ++i;
            name += display[i];
        }
    } else {
        name = display;
    }
    // The address is the trimmed text between the brackets; anything after '>' is dropped.
    return { name, std::string(trim(text.substr(open + 1, close - open - 1))) };
}

std::vector<Address> parseAddressList(std::string_view list)
{
    std::vector<Address> out;
    bool inQuotes = false;
    int angle = 0;
    std::size_t start = 0;
    // Entries that are blank or yield an empty address are dropped, so "a@x,,b@y" gives two
    // addresses.
    const auto take = [&](std::size_t end) {
        const std::string_view entry = trim(list.substr(start, end - start));
        if (!entry.empty()) {
            Address a = parseAddress(entry);
            if (!a.addr.empty())
                out.push_back(std::move(a));
        }
        start = end + 1;
    };
    // Commas and semicolons split the list only outside quotes and outside angle brackets. A
    // backslash inside quotes skips the next character, so \" does not end the quote.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (inQuotes) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inQuotes = false;
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == '<') {
            ++angle;
        } else if (c == '>') {
            // An unmatched '>' cannot push the depth below zero, so it does not block later
            // separators.
            angle = std::max(0, angle - 1);
        } else if ((c == ',' || c == ';') && angle == 0) {
            take(i);
        }
    }
    take(list.size());
    return out;
}

std::string encodeHeaderText(std::string_view utf8, std::size_t used)
{
    bool longWord = false;
    // A run longer than 900 bytes with no blank forces encoded words, because foldPlain has
    // nowhere to break it.
    for (std::size_t start = 0; start < utf8.size() && !longWord;) {
        const std::size_t end = std::min(utf8.find(' ', start), utf8.size());
        longWord = end - start > 900;
        start = end + 1;
    }
    // Plain folding is used only for printable ASCII that holds no "=?". Anything else becomes
    // encoded words.
    if (isAsciiPrintable(utf8) && utf8.find("=?") == std::string_view::npos && !longWord)
        return foldPlain(utf8, used);
    return encodedWords(utf8, used);
}

std::string quotedPrintable(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    std::size_t lineStart = 0;
    const auto encodeLine = [&out](std::string_view line) {
        std::size_t column = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            std::string token;
            const bool last = i + 1 == line.size();
            // A blank or tab at line end is encoded so it is not lost as trailing white space.
            // '=', control bytes other than tab, and bytes above 0x7e are always encoded.
            if ((c == ' ' || c == '\t') && last)
                token = hexByte(c);
            else if (c == '=' || (c < 0x20 && c != '\t') || c > 0x7e)
                token = hexByte(c);
            else if (i == 0 && c == 'F' && line.starts_with("From "))
                token = hexByte(c); // some relays still rewrite it as ">From "
            else
                token = static_cast<char>(c);
            // A soft break "=" comes before any token that would pass column 75, so no encoded
            // line exceeds 76 and no =XX token is split.
            if (column + token.size() > kLineLimit - 1) {
                out += "=\r\n";
                column = 0;
            }
            out += token;
            column += token.size();
        }
    };
    // CR LF, a lone CR and a lone LF each end a line, and each is written as CR LF.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        encodeLine(bytes.substr(lineStart, i - lineStart));
        out += "\r\n";
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    // The text after the last line end is encoded with no line end of its own; buildMessage
    // settles that ending.
    encodeLine(bytes.substr(std::min(lineStart, bytes.size())));
    return out;
}

std::string base64Lines(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(bytes.size() * 4 / 3 + bytes.size() / 38 + 8);
    std::size_t column = 0;
    // Every three input bytes become four characters, padded with '=' when one or two remain: one
    // byte gives two characters and "==". Lines break at exactly 76 characters, which is 57 input
    // bytes, and a last partial line gets its own CR LF.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += alphabet[(v >> 18) & 0x3f];
        out += alphabet[(v >> 12) & 0x3f];
        out += n > 1 ? alphabet[(v >> 6) & 0x3f] : '=';
        out += n > 2 ? alphabet[v & 0x3f] : '=';
        column += 4;
        if (column == kLineLimit) {
            out += "\r\n";
            column = 0;
        }
    }
    if (column > 0)
        out += "\r\n";
    return out;
}

std::string rfc5322Date(const std::tm &local, long utcOffsetSeconds)
{
    static constexpr std::array<const char *, 7> days { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr std::array<const char *, 12> months { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug",
        "Sep", "Oct", "Nov", "Dec" };
    const char sign = utcOffsetSeconds < 0 ? '-' : '+';
    // The offset becomes a sign and minutes split into hours and minutes: -16200 seconds gives
    // "-0430".
    const long offsetMinutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
        days.at(static_cast<std::size_t>(local.tm_wday % 7)), local.tm_mday,
        months.at(static_cast<std::size_t>(local.tm_mon % 12)), local.tm_year + 1900, local.tm_hour, local.tm_min,
        local.tm_sec, sign, offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

std::string buildMessage(const MessageInput &input)
{
    std::string m;
    m += "Date: " + input.date + "\r\n";
    m += addressHeader("From", { input.from });
    if (!input.to.empty())
        m += addressHeader("To", input.to);
    if (!input.cc.empty())
        m += addressHeader("Cc", input.cc);
    // 9 is the width of "Subject: ", so the first line of the subject allows for the header name.
    m += "Subject: " + encodeHeaderText(input.subject, 9) + "\r\n";
    m += "Message-ID: <" + input.messageId + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    if (!input.mailer.empty())
        m += "X-Mailer: " + input.mailer + "\r\n";

    // The charset is written bare only when it is a MIME token; otherwise it is quoted.
    const std::string charset = isToken(input.charset) ? input.charset : quoted(input.charset);
    const std::string textHeaders = std::string("Content-Type: ") + (input.html ? "text/html" : "text/plain")
        + "; charset=" + charset + "\r\n" + "Content-Transfer-Encoding: quoted-printable\r\n";
    std::string text = quotedPrintable(input.body);

    if (input.attachments.empty()) {
        // A soft break keeps a body without a final line end exactly as it was.
        if (!text.ends_with("\r\n"))
            text += "=\r\n";
        m += textHeaders + "\r\n" + text;
        return m;
    }

    // Each part is opened by "--" plus the boundary, and the last delimiter adds a closing "--".
    const std::string delimiter = "--" + input.boundary;
    m += "Content-Type: multipart/mixed;\r\n boundary=\"" + input.boundary + "\"\r\n";
    m += "\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    m += "\r\n" + delimiter + "\r\n";
    // The text part gets an extra CR LF, because quotedPrintable does not end it with one; that
    // line end starts the next delimiter.
    m += textHeaders + "\r\n" + text + "\r\n";
    // Each base64 part ends in CR LF, which doubles as the one that starts the delimiter.
    for (const Attachment &a : input.attachments)
        m += delimiter + "\r\n" + attachmentPart(a);
    m += delimiter + "--\r\n";
    return m;
}

} // namespace blat

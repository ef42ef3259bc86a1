#include "sessionlog.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/file.h>

namespace blat {
namespace {

// Code points of windows-1252 bytes 0x80-0x9F; zero where the byte is unassigned.
constexpr std::array<char32_t, 32> kHighControls { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6,
    0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
    0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };

char windows1252Byte(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    for (std::size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == cp)
            return static_cast<char>(0x80 + i);
    return '?';
}

} // namespace

std::string toWindows1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > utf8.size()) {
            out += '?';
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
        bool valid = true;
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(utf8[i + k]);
            valid = valid && (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        out += windows1252Byte(cp);
        i += n;
    }
    return out;
}

SessionLog::~SessionLog()
{
    end();
    if (m_file)
        std::fclose(m_file);
}

bool SessionLog::open(const std::string &path)
{
    m_path = path;
    m_file = std::fopen(path.c_str(), "ab");
    // Unbuffered: a line that fails must not stay behind in a buffer and reach the file
    // later, after lines written in the meantime.
    if (!m_file)
        return false;
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    // Held until the file is closed; see mailerprotocol.h. A log name is never given twice,
    // so nobody else holds it: failing to take it only costs a caller's wait, never a send.
    (void)::flock(::fileno(m_file), LOCK_EX | LOCK_NB);
    return true;
}

void SessionLog::raw(std::string_view utf8)
{
    write(std::string(utf8));
}

void SessionLog::line(std::string_view utf8)
{
    std::string text;
    if (m_timestamps) {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y.%m.%d %H:%M:%S: ", &local);
        text = stamp;
    }
    // A line break inside a text would start a line the reader cannot place.
    for (char c : utf8)
        text += (c == '\r' || c == '\n') ? ' ' : c;
    write(text);
}

void SessionLog::end()
{
    if (m_ended)
        return;
    line("End of Session");
    m_ended = true;
}

void SessionLog::write(const std::string &utf8)
{
    if (m_ended)
        return;
    if (!m_file) {
        std::fprintf(stderr, "%s\n", utf8.c_str());
        return;
    }
    const std::string bytes = toWindows1252(utf8) + "\r\n";
    errno = 0;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), m_file) == bytes.size();
    if (std::fflush(m_file) == 0 && written)
        return;
    const int error = errno;
    std::clearerr(m_file);
    if (!m_failure.empty())
        return;
    m_failure = error != 0 ? std::strerror(error) : "write error";
    std::fprintf(stderr, "blat: cannot write the log %s: %s\n", m_path.c_str(), m_failure.c_str());
}

} // namespace blat

#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace blat {

// windows-1252 bytes for UTF-8 text; what has no such byte becomes '?'.
std::string toWindows1252(std::string_view utf8);

// The session log: appended, windows-1252, CR LF. Without a file the lines go to stderr.
// Whatever happens, the last line written is "End of Session" (the destructor sees to it).
class SessionLog {
public:
    SessionLog() = default;
    SessionLog(const SessionLog &) = delete;
    SessionLog &operator=(const SessionLog &) = delete;
    ~SessionLog();

    bool open(const std::string &path);
    void setTimestamps(bool on) { m_timestamps = on; }
    // False once a line could not be written whole (disk full, quota, I/O error).
    [[nodiscard]] bool healthy() const { return m_failure.empty(); }
    [[nodiscard]] const std::string &failure() const { return m_failure; }

    void raw(std::string_view utf8); // without a time stamp
    void line(std::string_view utf8);
    void end();

private:
    void write(const std::string &utf8);

    std::FILE *m_file = nullptr;
    std::string m_path;
    std::string m_failure;
    bool m_timestamps = false;
    bool m_ended = false;
};

} // namespace blat

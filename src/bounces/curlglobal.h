#pragma once

// libcurl's one-time set-up for the whole program: made once in main() (or a test's
// initTestCase) before any mailbox is opened, and kept until the end.
class CurlGlobal {
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal &) = delete;
    CurlGlobal &operator=(const CurlGlobal &) = delete;
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

#pragma once

#include "security.h"

#include <chrono>
#include <string>
#include <vector>

namespace blat {

struct Options {
    std::string bodyFile;
    std::string subject;
    std::string to; // lists as given, several -to joined with ","
    std::string cc;
    std::string bcc;
    std::string from;
    std::string host;
    int port = 25; // 465 with -security ssl when no port is given
    bool html = false;
    int tries = 1;
    bool infinite = false;
    std::vector<std::string> attachments;
    // The identity ("DEVICE:INODE") the caller checked of the body file and of each attachment
    // (empty: none given); a file that is not that one is refused.
    std::string bodyId;
    std::vector<std::string> attachmentIds;
    bool hasUser = false;
    std::string user;
    std::string password; // or, with LoginMethod::Xoauth2, the bearer token
    LoginMethod loginMethod = LoginMethod::Password;
    Security security = Security::Auto;
    std::string logFile;
    bool timestamp = false;
    bool logCommands = false;
    std::string charset = "windows-1252";
    std::string caCert;
    // The longest waits, in seconds: for the connection, for the greeting and each reply before
    // the message (and a stalled upload), and for the reply to the end of the message.
    int connectSeconds = 0;
    int replySeconds = 0;
    int dataSeconds = 0;
    // The pause before a temporary failure is tried again; no option sets it, only the
    // program's start (a test-only environment variable).
    std::chrono::milliseconds pauseBetweenTries { 2000 };
};

struct ParsedArguments {
    Options options;
    std::string error; // empty when the arguments are usable
};

// args excludes the program name; the first one is the body file.
ParsedArguments parseArguments(const std::vector<std::string> &args);

// "-probe" and the server, login, TLS and time-out options of a send (args[0] is "-probe");
// no body file and no sender are needed.
ParsedArguments parseProbeArguments(const std::vector<std::string> &args);

// Looks for the log settings alone, so that even unusable arguments get logged.
struct LogSettings {
    std::string file;
    bool timestamp = false;
    bool logCommands = false;
};
LogSettings scanLogSettings(const std::vector<std::string> &args);

// The arguments as one line, the values of -pw and -xoauth2 replaced by ********.
std::string maskedArguments(const std::vector<std::string> &args);

bool isOption(const std::string &arg, const char *name);

std::string usageText();

} // namespace blat

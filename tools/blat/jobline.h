#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace blat {

struct JobLine {
    std::string id;
    std::vector<std::string> args; // as on the command line, the body file first
};

struct JobLineError {
    std::string id; // the job's id when it could be read, else the unknown-job id
    std::string reason;
};

// {"id":"JOBID","args":["BODYFILE",...]} on one line, UTF-8.
std::expected<JobLine, JobLineError> parseJobLine(std::string_view line);

// "JOBID WORD CAUSE TEXT": TEXT on one line whatever it held.
std::string outcomeLine(const std::string &id, const char *word, std::string_view cause, std::string_view text);

} // namespace blat

/*
 * Turns one JSON job line into an id and its argument list, and formats the one-line outcome that
 * answers a job. parseJobLine accepts only an object with a well-formed id and a non-empty list of
 * strings. Until the id has been read, its errors carry the unknown-job id; after that, they carry
 * the job's own id.
 */
#include "jobline.h"

#include "mailerprotocol.h"

#include <nlohmann/json.hpp>

namespace blat {
namespace {

bool isJobId(const std::string &id)
{
    return !id.empty() && id.size() <= static_cast<std::size_t>(protocol::kJobIdMaxLength)
        && id.find_first_not_of(protocol::kJobIdCharacters) == std::string::npos;
}

} // namespace

std::expected<JobLine, JobLineError> parseJobLine(std::string_view line)
{
    using nlohmann::json;
    // The third argument turns exceptions off, so malformed JSON comes back as a discarded value
    // instead of throwing.
    const json job = json::parse(line, nullptr, false);
    if (job.is_discarded() || !job.is_object())
        return std::unexpected(JobLineError { protocol::kUnknownJobId, "not a JSON object" });

    const auto id = job.find(protocol::kJobIdKey);
    // An id must be a string of 1 to kJobIdMaxLength characters, all taken from kJobIdCharacters.
    if (id == job.end() || !id->is_string() || !isJobId(id->get<std::string>()))
        return std::unexpected(JobLineError { protocol::kUnknownJobId,
            std::string("no usable \"") + protocol::kJobIdKey + "\" (1 to " + std::to_string(protocol::kJobIdMaxLength)
                + " of " + protocol::kJobIdCharacters + ")" });

    JobLine out;
    out.id = id->get<std::string>();
    const auto args = job.find(protocol::kJobArgumentsKey);
    if (args == job.end() || !args->is_array() || args->empty())
        return std::unexpected(
            JobLineError { out.id, std::string("\"") + protocol::kJobArgumentsKey + "\" is not a list of arguments" });
    for (const json &a : *args) {
        if (!a.is_string())
            return std::unexpected(JobLineError { out.id, "an argument is not a string" });
        out.args.push_back(a.get<std::string>());
    }
    return out;
}

std::string outcomeLine(const std::string &id, const char *word, std::string_view cause, std::string_view text)
{
    std::string line = id + ' ' + word + ' ' + std::string(cause);
    if (!text.empty()) {
        line += ' ';
        // CR and LF become blanks, so a multi-line relay reply cannot split one outcome into
        // several lines: "421 a\r\nb" is written as "421 a  b".
        for (char c : text)
            line += (c == '\r' || c == '\n') ? ' ' : c;
    }
    return line + '\n';
}

} // namespace blat

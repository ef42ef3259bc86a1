/*
 * Maps step results and failure kinds to and from the fixed keys written in the job state, by a
 * linear search of two small tables. keyOf returns an empty string for a value its table lacks;
 * valueOf returns the caller's fallback for an unknown key, which is Ok for results and Other for
 * kinds.
 */
#include "status/stepreport.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<StepResult, const char *>, 4> kResults { {
    { StepResult::Ok, "ok" },
    { StepResult::Skipped, "skipped" },
    { StepResult::Failed, "failed" },
    { StepResult::Held, "held" },
} };

constexpr std::array<std::pair<StepFailureKind, const char *>, 4> kKinds { {
    { StepFailureKind::Database, "database" },
    { StepFailureKind::Relay, "relay" },
    { StepFailureKind::RateService, "rateService" },
    { StepFailureKind::Other, "other" },
} };

template <typename E, std::size_t N>
QString keyOf(const std::array<std::pair<E, const char *>, N> &table, E value)
{
    for (const auto &[which, key] : table) {
        if (which == value)
            return QString::fromLatin1(key);
    }
    return {};
}

template <typename E, std::size_t N>
E valueOf(const std::array<std::pair<E, const char *>, N> &table, const QString &key, E otherwise)
{
    // Keys match exactly and case-sensitively: "Failed" is not "failed" and reads as the fallback.
    for (const auto &[which, name] : table) {
        if (key == QLatin1String(name))
            return which;
    }
    return otherwise;
}

} // namespace

QString stepResultKey(StepResult result)
{
    return keyOf(kResults, result);
}

StepResult stepResultFromKey(const QString &key)
{
    // An unknown or empty key reads as Ok, so a state written with an unknown result is never
    // taken for a failure.
    return valueOf(kResults, key, StepResult::Ok);
}

QString stepFailureKindKey(StepFailureKind kind)
{
    return keyOf(kKinds, kind);
}

StepFailureKind stepFailureKindFromKey(const QString &key)
{
    return valueOf(kKinds, key, StepFailureKind::Other);
}

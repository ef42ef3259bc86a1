#pragma once

#include <QString>

#include <expected>

// Failure numbers keep the ones the operators know from the old runtime and engine,
// so messages and logs read the same as they always have.
namespace ErrorNumber {
inline constexpr int InvalidArgument = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int BadFileName = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int BadFileMode = 54;
inline constexpr int FileAlreadyOpen = 55;
inline constexpr int DeviceIoError = 57;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEnd = 62;
inline constexpr int DeviceUnavailable = 68;
inline constexpr int PermissionDenied = 70;
inline constexpr int DiskNotReady = 71;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int Timeout = 3146; // ODBC call failed / timed out
inline constexpr int NoCurrentRecord = 3021;
inline constexpr int EngineBusy = 3158;
} // namespace ErrorNumber

struct Failure {
    int number = 0;
    QString description;
    QString source;

    [[nodiscard]] bool isFileError() const { return number >= 52 && number <= 76; }
};

template <typename T> using Result = std::expected<T, Failure>;

using Status = std::expected<void, Failure>;

Failure makeFailure(int number, const QString &description, const QString &source = QStringLiteral("Tavelmor"));

// The readable description used everywhere for a failure number.
QString describeErrorNumber(int number);

// Maps an errno value onto the runtime numbers above (ENOENT -> 53, ENOTDIR -> 76, ...).
Failure failureFromErrno(int errnum, const QString &what);

// "Erro: 53-File not found" style prefix pieces are built by callers; this gives "53 File not found".
QString numberAndDescription(const Failure &failure);

inline std::unexpected<Failure> fail(
    int number, const QString &description = {}, const QString &source = QStringLiteral("Tavelmor"))
{
    return std::unexpected(makeFailure(number, description, source));
}

/*
 * Builds Failure values that carry the runtime error numbers from ErrorNumber and the readable
 * text for each. makeFailure and failureFromErrno both take their default text from
 * describeErrorNumber, so a number prints the same words wherever it was raised.
 * numberAndDescription joins the two for display.
 */
#include "failure.h"

#include <cerrno>
#include <cstring>

QString describeErrorNumber(int number)
{
    switch (number) {
    case ErrorNumber::InvalidArgument:
        return QStringLiteral("Invalid procedure call or argument");
    case ErrorNumber::Overflow:
        return QStringLiteral("Overflow");
    case ErrorNumber::OutOfMemory:
        return QStringLiteral("Out of memory");
    case ErrorNumber::BadFileName:
        return QStringLiteral("Bad file name or number");
    case ErrorNumber::FileNotFound:
        return QStringLiteral("File not found");
    case ErrorNumber::BadFileMode:
        return QStringLiteral("Bad file mode");
    case ErrorNumber::FileAlreadyOpen:
        return QStringLiteral("File already open");
    case ErrorNumber::DeviceIoError:
        return QStringLiteral("Device I/O error");
    case ErrorNumber::FileAlreadyExists:
        return QStringLiteral("File already exists");
    case ErrorNumber::DiskFull:
        return QStringLiteral("Disk full");
    case ErrorNumber::InputPastEnd:
        return QStringLiteral("Input past end of file");
    case ErrorNumber::DeviceUnavailable:
        return QStringLiteral("Device unavailable");
    case ErrorNumber::PermissionDenied:
        return QStringLiteral("Permission denied");
    case ErrorNumber::DiskNotReady:
        return QStringLiteral("Disk not ready");
    case ErrorNumber::PathFileAccessError:
        return QStringLiteral("Path/File access error");
    case ErrorNumber::PathNotFound:
        return QStringLiteral("Path not found");
    case ErrorNumber::NoCurrentRecord:
        return QStringLiteral("No current record.");
    // Numbers without a case here, Timeout and EngineBusy among them, get the generic text.
    default:
        return QStringLiteral("Application-defined or object-defined error");
    }
}

Failure makeFailure(int number, const QString &description, const QString &source)
{
    // An empty description means the standard text for the number: makeFailure(53, {}) gives "File
    // not found".
    return Failure { number, description.isEmpty() ? describeErrorNumber(number) : description, source };
}

Failure failureFromErrno(int errnum, const QString &what)
{
    // Any errno not listed falls back to 75, the general path or file access error.
    int number = ErrorNumber::PathFileAccessError;
    switch (errnum) {
    case ENOENT:
        number = ErrorNumber::FileNotFound;
        break;
    case ENOTDIR:
        number = ErrorNumber::PathNotFound;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        number = ErrorNumber::PermissionDenied;
        break;
    case EEXIST:
        number = ErrorNumber::FileAlreadyExists;
        break;
    case EISDIR:
        number = ErrorNumber::BadFileMode;
        break;
    case ENOSPC:
        number = ErrorNumber::DiskFull;
        break;
    case ENAMETOOLONG:
        number = ErrorNumber::BadFileName;
        break;
    case EIO:
        number = ErrorNumber::DeviceIoError;
        break;
    case EBUSY:
        number = ErrorNumber::FileAlreadyOpen;
        break;
    case ENODEV:
    case ENXIO:
        number = ErrorNumber::DeviceUnavailable;
        break;
    default:
        break;
    }
    QString description = describeErrorNumber(number);
    // The detail is appended only when what is given. ENOSPC with "writing x" gives number 61 and
    // "Disk full (writing x: " followed by the system's text for ENOSPC.
    if (!what.isEmpty())
        description += QStringLiteral(" (%1: %2)").arg(what, QString::fromLocal8Bit(std::strerror(errnum)));
    // Unlike makeFailure, this takes no source parameter; the source is fixed.
    return Failure { number, description, QStringLiteral("Tavelmor") };
}

QString numberAndDescription(const Failure &failure)
{
    // For example, number 70 with its standard text gives "70 Permission denied".
    return QString::number(failure.number) + QLatin1Char(' ') + failure.description;
}

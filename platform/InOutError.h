#pragma once
// The runtime's input/output error: every failing file operation raises it
// with a number; what() gives the standard text for that number.
#include <stdexcept>
#include <string>

class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code);
    EInOutError(int code, const std::string& message);

    int ErrorCode;
    // The file the failing operation was working on, when known.
    std::string FileName;

    // The standard text: 2 "File not found", 5 "File access denied", ...,
    // any other number "I/O error N".
    static std::string StandardText(int code);
};

// Error numbers the file layer uses.
namespace ioerr {
constexpr int FileNotFound = 2;
constexpr int InvalidFilename = 3;
constexpr int TooManyOpenFiles = 4;
constexpr int AccessDenied = 5;
constexpr int SharingViolation = 32;
constexpr int ReadBeyondEnd = 100;
constexpr int DiskFull = 101;
constexpr int InvalidNumericInput = 106;
// System error numbers without a standard counterpart are reported as
// SystemBase + errno, so that they never collide with the numbers above.
constexpr int SystemBase = 1000;
// A write past the process's file-size limit (EFBIG).
constexpr int FileTooLarge = SystemBase + 27;
// A write into a pipe that nobody reads any more (EPIPE).
constexpr int BrokenPipe = SystemBase + 32;

// Maps a POSIX errno value to the number carried by EInOutError.
int FromErrno(int err);
}  // namespace ioerr

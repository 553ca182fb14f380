/*
 * Two separate tables: errno to error number, and error number to text. A number can have no text
 * of its own: EBUSY becomes 32, which reads "I/O error 32".
 */
#include "InOutError.h"

#include <cerrno>

static_assert(EFBIG == 27, "FileTooLarge assumes Linux's EFBIG");
// EPIPE has no case in FromErrno. It takes the default branch as 1000 + 32 = 1032, which equals
// BrokenPipe only while this holds.
static_assert(EPIPE == 32, "BrokenPipe assumes Linux's EPIPE");

std::string EInOutError::StandardText(int code)
{
    switch (code) {
    case 2: return "File not found";
    case 3: return "Invalid filename";
    case 4: return "Too many open files";
    case 5: return "File access denied";
    case 100: return "Read beyond end of file";
    case 101: return "Disk full";
    case 106: return "Invalid numeric input";
    case ioerr::FileTooLarge: return "File too large";
    case ioerr::BrokenPipe: return "Broken pipe";
    default: return "I/O error " + std::to_string(code);
    }
}

EInOutError::EInOutError(int code) : EInOutError(code, StandardText(code)) {}

EInOutError::EInOutError(int code, const std::string& message)
    : std::runtime_error(message), ErrorCode(code)
{
}

int ioerr::FromErrno(int err)
{
    switch (err) {
    case ENOENT: return FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP: return InvalidFilename;
    case EMFILE:
    case ENFILE: return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return AccessDenied;
    case EBUSY:
    case ETXTBSY: return SharingViolation;
    case ENOSPC:
    case EDQUOT: return DiskFull;
    case EFBIG: return FileTooLarge;
    // The offset keeps EIO, errno 5, apart from AccessDenied: it is reported as 1005.
    default: return SystemBase + err;
    }
}

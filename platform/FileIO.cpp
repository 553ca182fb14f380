#include "FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {
namespace {

[[noreturn]] void Raise(int err) { throw EInOutError(ioerr::FromErrno(err)); }

bool IsReadOnlyRegular(const struct stat& st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string DirectoryOf(const std::string& fileName)
{
    const auto slash = fileName.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return fileName.substr(0, slash);
}

}  // namespace

TFile::~TFile()
{
    if (fd_ >= 0) ::close(fd_);
}

TFile::TFile(TFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

TFile& TFile::operator=(TFile&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

TFile TFile::OpenExisting(const std::string& name)
{
    if (name.empty()) throw EInOutError(ioerr::FileNotFound);
    int fd;
    do {
        // Non-blocking, so that a pipe with nobody writing fails a read
        // instead of hanging; regular files ignore the flag.
        fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Raise(errno);
    TFile file(fd, name);
    struct stat st {};
    if (::fstat(fd, &st) != 0) Raise(errno);
    if (IsReadOnlyRegular(st)) throw EInOutError(ioerr::AccessDenied);
    return file;
}

TFile TFile::Create(const std::string& name)
{
    if (name.empty()) throw EInOutError(ioerr::FileNotFound);
    struct stat st {};
    // Root could truncate a read-only file; refuse it as any user would be.
    if (::stat(name.c_str(), &st) == 0 && IsReadOnlyRegular(st)) throw EInOutError(ioerr::AccessDenied);
    int fd;
    do {
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Raise(errno);
    return TFile(fd, name);
}

void TFile::Fail(int err) const { Raise(err); }

std::size_t TFile::ReadBlock(void* buffer, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void TFile::ReadExact(void* buffer, std::size_t count)
{
    if (ReadBlock(buffer, count) != count) throw EInOutError(ioerr::ReadBeyondEnd);
}

void TFile::WriteExact(const void* buffer, std::size_t count)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail(errno);
        }
        if (n == 0) throw EInOutError(ioerr::DiskFull);
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t TFile::Size() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail(errno);
    return static_cast<std::uint64_t>(st.st_size);
}

void TFile::Seek(std::uint64_t offset)
{
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) Fail(errno);
}

void TFile::Sync()
{
    // Devices such as /dev/full cannot be synced; there is nothing to flush.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) Fail(errno);
}

void TFile::Close()
{
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) Raise(errno);
}

bool FileExists(const std::string& name)
{
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name)
{
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& name)
{
    return FileExists(name) && ::unlink(name.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty() || !FileExists(from)) return false;
    // Never replace an existing target: an older file must not survive under
    // a name that the caller believes it has just produced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without atomic no-replace renames.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CreateDir(const std::string& name)
{
    return !name.empty() && ::mkdir(name.c_str(), 0777) == 0;
}

void SyncDirectoryOf(const std::string& fileName)
{
    const std::string dir = DirectoryOf(fileName);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Raise(errno);
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL) Raise(err);
}

}  // namespace platform

#include "FileCopy.h"

#include "FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {
namespace {

// A descriptor that is closed on every path.
class TDescriptor {
public:
    explicit TDescriptor(int fd) : fd_(fd) {}
    ~TDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int Get() const { return fd_; }
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0 || errno == EINTR;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const unsigned char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyBytes(int in, int out)
{
    std::vector<unsigned char> buffer(1u << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
    }
}

}  // namespace

bool CopyFile(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty()) return false;

    TDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return false;
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    // The target must be a regular file or absent: a directory or a device
    // under that name is not ours to replace.
    struct stat target {};
    if (::lstat(to.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) return false;

    std::string temp = to + ".copy-XXXXXX";
    TDescriptor out(::mkstemp(temp.data()));
    if (out.Get() < 0) return false;

    bool ok = CopyBytes(in.Get(), out.Get());
    ok = ok && ::fchmod(out.Get(), st.st_mode & 07777) == 0;
    ok = ok && ::fsync(out.Get()) == 0;
    ok = out.Close() && ok;
    in.Close();
    ok = ok && ::rename(temp.c_str(), to.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The new name should survive a power cut as well as the bytes; the copy
    // is complete either way, so a failing flush does not undo it.
    try {
        SyncDirectoryOf(to);
    } catch (const EInOutError&) {
    }
    return true;
}

}  // namespace platform

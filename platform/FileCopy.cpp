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

private:
    int fd_;
};

}  // namespace

bool CopyFile(const std::string& from, const std::string& to)
{
    if (from.empty() || to.empty()) return false;

    TDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.Get() < 0) return false;
    struct stat st {};
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    try {
        // Written whole under a temporary name, then renamed: an older copy
        // survives a failed one, and no partial copy ever bears the name.
        TPendingFile out(to);
        TFile& file = out.File();
        std::vector<unsigned char> buffer(1u << 20);
        for (;;) {
            const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) break;
            file.WriteExact(buffer.data(), static_cast<std::size_t>(n));
        }
        out.Commit(st.st_mode & 0777);
    } catch (const EInOutError&) {
        return false;
    }
    return true;
}

}  // namespace platform

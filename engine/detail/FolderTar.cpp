// What the lock and the restore of folders share.
#include "engine/detail/FolderTar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/InOutError.h"

namespace veilbox::folder::tar {

Result IoFailure(int err, const std::string& file)
{
    Result r;
    r.outcome = Outcome::IoFailed;
    r.file = file;
    r.cause.error = ioerr::FromErrno(err);
    r.cause.file = file;
    r.cause.text = EInOutError::StandardText(r.cause.error);
    return r;
}

platform::EntryKind KindOfMode(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return platform::EntryKind::Regular;
    case S_IFDIR: return platform::EntryKind::Directory;
    case S_IFLNK: return platform::EntryKind::SymbolicLink;
    case S_IFCHR:
    case S_IFBLK: return platform::EntryKind::Device;
    case S_IFIFO: return platform::EntryKind::Fifo;
    case S_IFSOCK: return platform::EntryKind::Socket;
    default: return platform::EntryKind::Other;
    }
}

std::vector<std::string> Split(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::size_t end = slash == std::string::npos ? name.size() : slash;
        parts.push_back(name.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Whether a symbolic link's target, followed from a folder depth levels
// below the top folder, stays inside it. Only a run of ".." at the start is
// accepted: after a component that may itself be a link, ".." would climb
// from wherever that link leads, which the target's text cannot tell.
bool LinkStaysInside(const std::string& target, std::size_t depth)
{
    if (target.empty() || target[0] == '/') return false;
    std::size_t up = 0;
    bool down = false;
    for (const std::string& part : Split(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (down) return false;
            ++up;
        } else {
            down = true;
        }
    }
    return up <= depth;
}

// A listing of the folder open at fd, from its start: through an open file of
// its own, as a duplicate would share (and move) the position of fd's.
DIR* List(int fd)
{
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = own < 0 ? nullptr : ::fdopendir(own);
    if (!listing && own >= 0) {
        const int err = errno;
        ::close(own);
        errno = err;
    }
    return listing;
}

}  // namespace veilbox::folder::tar

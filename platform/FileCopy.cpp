/*
 * Copies a regular file through a TPendingFile, turning the errors that raises into Failed, while
 * each early return leaves the pending file's destructor to remove the partial copy.
 */
#include "FileCopy.h"

#include "FileIO.h"
#include "Retry.h"
#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace platform {
CopyResult CopyFile(const std::string& from, const std::string& to, const TFile::Identity* replace, int dir)
{
    if (from.empty() || to.empty()) return CopyResult::Failed;

    UniqueFd in(::openat(dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.Get() < 0) return CopyResult::Failed;
    struct stat st {};
    // Tested on the open descriptor, so the file checked is the file read.
    if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return CopyResult::Failed;
    struct stat target {};
    // Spares copying a whole file for a name already taken; Publish tests again, since the name
    // can be taken during the copy.
    if (!replace && ::fstatat(dir, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0) return CopyResult::NameTaken;

    try {
        // Written whole under a temporary name, then renamed: an older copy
        // survives a failed one, and no partial copy ever bears the name.
        TPendingFile out(to, dir);
        TFile& file = out.File();
        std::vector<unsigned char> buffer(1u << 20);
        for (;;) {
            const ssize_t n = RetryInterrupted([&] { return ::read(in.Get(), buffer.data(), buffer.size()); });
            if (n < 0) return CopyResult::Failed;
            if (n == 0) break;
            file.WriteExact(buffer.data(), static_cast<std::size_t>(n));
        }
        // The mask drops set-id and sticky bits, so the copy carries permissions only.
        out.Seal(st.st_mode & 0777, st.st_gid);
        if (out.Publish(replace) != TPendingFile::Publication::Done) return CopyResult::NameTaken;
    } catch (const EInOutError&) {
        return CopyResult::Failed;
    }
    return CopyResult::Done;
}

}  // namespace platform

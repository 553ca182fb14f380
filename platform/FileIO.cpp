/*
 * Wraps POSIX file calls so that callers get complete reads and writes, failures as EInOutError,
 * and new files that take their name only once they are whole. TPendingFile writes to a locked
 * temporary name, Seal sets group and mode and syncs, and Publish renames it into place; without a
 * successful Publish the destructor removes it. RemoveStalePartials clears what dead writers left,
 * going by the process id in the name and the lock. Names are resolved against a directory
 * descriptor, and a file is recognised by device and inode, because a name can come to mean
 * another file.
 */
#include "FileIO.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <utility>

#include "Retry.h"

namespace platform {

// Both the writer of temporary files and their cleanup use this. After a change, leftovers under
// the old prefix would no longer be found.
const char* const kPartialPrefix = ".veilbox-partial-";

namespace {

TFile::Stamp StampOf(const struct stat& st)
{
    TFile::Stamp s;
    s.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    s.size = static_cast<std::uint64_t>(st.st_size);
    // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    s.links = static_cast<std::uint64_t>(st.st_nlink);
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    return s;
}

[[noreturn]] void RaiseCode(int code, const std::string& fileName)
{
    EInOutError e(code);
    e.FileName = fileName;
    throw e;
}

[[noreturn]] void Raise(int err, const std::string& fileName = {}) { RaiseCode(ioerr::FromErrno(err), fileName); }

// Goes by the mode bits, not by what the caller may do, so a 0444 file counts as read-only even
// for root. 0644 does not, as 0644 & 0222 leaves 0200.
bool IsReadOnlyRegular(const struct stat& st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// True when name (not followed) is the file of that identity.
bool IsEntry(const std::string& name, const TFile::Identity& id, int dir)
{
    struct stat st {};
    return !name.empty() && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && static_cast<std::uint64_t>(st.st_dev) == id.device &&
           static_cast<std::uint64_t>(st.st_ino) == id.inode;
}

}  // namespace

// "a/b.txt" gives "a" and "b.txt" gives ".". "/b.txt" needs its own case, since cutting at
// position 0 would give an empty name instead of "/".
std::string DirectoryOf(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Keeps the slash, so that PrefixOf and BaseOf joined give the name back: "a/" and "b.txt" for
// "a/b.txt".
std::string PrefixOf(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

std::string BaseOf(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

TFile::~TFile()
{
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that moved here.
TFile::TFile(TFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

TFile& TFile::operator=(TFile&& other) noexcept
{
    // Without this test a self-move would close the very descriptor it is meant to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

TFile TFile::OpenExisting(const std::string& name, int dir) { return OpenRegular(name, dir, O_RDWR); }

TFile TFile::OpenForReading(const std::string& name, int dir) { return OpenRegular(name, dir, O_RDONLY); }

TFile TFile::OpenRegular(const std::string& name, int dir, int access)
{
    if (name.empty()) RaiseCode(ioerr::FileNotFound, name);
    // Non-blocking, so that opening a pipe never hangs; regular files ignore
    // the flag. Not through a link: only the file itself is ours to read,
    // wipe or delete.
    const int fd =
        RetryInterrupted([&] { return ::openat(dir, name.c_str(), access | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        // With O_NOFOLLOW a link as the last part of the name fails with ELOOP, which is reported
        // as denied access.
        if (errno == ELOOP) RaiseCode(ioerr::AccessDenied, name);
        Raise(errno, name);
    }
    // The TFile owns the descriptor from here on, so the raises below also close it.
    TFile file(fd, name);
    struct stat st {};
    if (::fstat(fd, &st) != 0) Raise(errno, name);
    // Judged on the open descriptor, so the file tested is the file returned. A read-only file is
    // refused only when write access was asked for.
    if (!S_ISREG(st.st_mode) || (access != O_RDONLY && IsReadOnlyRegular(st))) RaiseCode(ioerr::AccessDenied, name);
    // Back to blocking reads and writes for the regular file.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) Raise(errno, name);
    return file;
}

// O_EXCL turns an existing entry, a link included, into an error instead of opening it.
TFile TFile::CreateExclusive(const std::string& name, int dir)
{
    if (name.empty()) RaiseCode(ioerr::FileNotFound, name);
    const int fd = RetryInterrupted(
        [&] { return ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) Raise(errno, name);
    return TFile(fd, name);
}

void TFile::Fail(int err) const { Raise(err, name_); }

// Carries on after short reads, so a result below count means the end of the file was reached; at
// the end it is 0.
std::size_t TFile::ReadBlock(void* buffer, std::size_t count)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = RetryInterrupted([&] { return ::read(fd_, out + done, count - done); });
        if (n < 0) Fail(errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// When too little is left this raises, but the bytes that were there are already in the buffer and
// the position has moved past them.
void TFile::ReadExact(void* buffer, std::size_t count)
{
    if (ReadBlock(buffer, count) != count) RaiseCode(ioerr::ReadBeyondEnd, name_);
}

void TFile::WriteExact(const void* buffer, std::size_t count)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = RetryInterrupted([&] { return ::write(fd_, in + done, count - done); });
        if (n < 0) Fail(errno);
        // A write that takes nothing would keep this loop going for ever, so it is reported as a
        // full disk.
        if (n == 0) RaiseCode(ioerr::DiskFull, name_);
        // If 100 of 300 bytes were taken, the next round writes 200 from offset 100.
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

// Only starts the writing and ignores the result; it neither waits nor covers metadata, so it
// cannot stand in for Sync.
void TFile::StartWriteBack(std::uint64_t offset, std::uint64_t length)
{
    ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

// A length of 0 means up to the end of the file. This is a hint, so its result is ignored.
void TFile::AdviseSequential() { ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL); }

void TFile::SetMode(unsigned mode)
{
    // The mask means set-id and sticky bits cannot be set through here.
    if (::fchmod(fd_, static_cast<mode_t>(mode & 0777)) != 0) Fail(errno);
}

unsigned TFile::Mode() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail(errno);
    return static_cast<unsigned>(st.st_mode & 0777);
}

TFile::Identity TFile::Id() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail(errno);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

TFile::Stamp TFile::Status() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0) Fail(errno);
    return StampOf(st);
}

void TFile::Close()
{
    if (fd_ < 0) return;
    // Forgotten before the close, since Linux releases the descriptor even when close reports an
    // error. A second close could hit a file that has been given the same number since.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) Raise(errno, name_);
}

TPendingFile::TPendingFile(const std::string& finalName, int dir) : dir_(dir), finalName_(finalName)
{
    if (finalName.empty()) RaiseCode(ioerr::FileNotFound, finalName);
    // The existing file is replaced only by Publish, and only when it is a
    // regular file the user may write.
    struct stat st {};
    if (::fstatat(dir, finalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISREG(st.st_mode) || IsReadOnlyRegular(st)))
        RaiseCode(ioerr::AccessDenied, finalName);
    // A short name of our own (the final name may already be as long as a
    // name can be), with our process id, so that a later run can tell a
    // file whose writer is gone.
    const std::string stem = PrefixOf(finalName) + kPartialPrefix + std::to_string(::getpid()) + "-";
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string temp;
    int fd = -1;
    // Only a name collision is worth another try; other errors end the loop at once, and 100
    // collisions end it too.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = stem;
        // sizeof counts the terminator, so 63 - 1 leaves the 62 letters and digits and the
        // terminator is never picked.
        for (int i = 0; i < 6; ++i) temp += kLetters[source() % (sizeof kLetters - 1)];
        fd = RetryInterrupted(
            [&] { return ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) Raise(errno, finalName);
    tempName_ = temp;
    // Carries the final name, not the temporary one, so that errors name the file the caller asked
    // for.
    file_ = TFile(fd, finalName);
    // Kept for the destructor, which removes the temporary name only while it still belongs to
    // this file.
    id_ = file_.Id();
    // Held while it is written: a file locked by someone is never stale.
    ::flock(fd, LOCK_EX | LOCK_NB);
}

TPendingFile::~TPendingFile()
{
    // NameTaken, NameChanged and a raise before the rename leave committed_ false, so the
    // temporary file is removed here.
    if (committed_ || tempName_.empty()) return;
    file_ = TFile();
    RemoveEntry(tempName_, id_, dir_);
}

void TPendingFile::Seal(unsigned mode, unsigned gid)
{
    // The group decides who else may read: a file in a set-group-id
    // directory would otherwise take the directory's group.
    if (::fchown(file_.fd_, static_cast<uid_t>(-1), static_cast<gid_t>(gid)) != 0) mode &= 0700;
    // When the group could not be set, mode has already lost the rights of group and others, so
    // 0640 has become 0600. Widening the mode only after the group is settled keeps the wrong
    // group from getting access in between.
    file_.SetMode(mode);
    // Data and mode have to be on disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    file_.Sync();
    // Kept open, and so locked, until it has its name: a run cleaning up
    // after killed ones never takes it for theirs.
}

// Expects Seal to have run. A null expected takes only a free name, otherwise only the file of
// that identity gives way.
TPendingFile::Publication TPendingFile::Publish(const TFile::Identity* expected)
{
    if (!expected) {
        if (::renameat2(dir_, tempName_.c_str(), dir_, finalName_.c_str(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            if (err == EEXIST) return Publication::NameTaken;
            // These two codes mean that the kernel or the file system does not know the flag;
            // other errors are real failures.
            if (err != EINVAL && err != ENOSYS) Raise(err, finalName_);
            // File systems without atomic no-replace renames.
            struct stat st {};
            // The link itself is looked at, so a dangling link also counts as a taken name.
            if (::fstatat(dir_, finalName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Publication::NameTaken;
            if (::renameat(dir_, tempName_.c_str(), dir_, finalName_.c_str()) != 0) Raise(errno, finalName_);
        }
    } else {
        // Swap the two names, then look at what now bears the temporary
        // name: the expected file is dropped, anything else is swapped back.
        if (::renameat2(dir_, tempName_.c_str(), dir_, finalName_.c_str(), RENAME_EXCHANGE) == 0) {
            if (!IsEntry(tempName_, *expected, dir_)) {
                ::renameat2(dir_, tempName_.c_str(), dir_, finalName_.c_str(), RENAME_EXCHANGE);
                // The temporary name holds the new file again after the swap back, and the
                // destructor removes it.
                return Publication::NameChanged;
            }
            ::unlinkat(dir_, tempName_.c_str(), 0);
        } else {
            const int err = errno;
            // An exchange needs both names to exist, so a file to replace that has vanished is
            // reported as changed.
            if (err == ENOENT) return Publication::NameChanged;
            if (err != EINVAL && err != ENOSYS) Raise(err, finalName_);
            // Without an exchange the identity has to be tested before the rename, as the rename
            // drops the old file at once.
            if (!IsEntry(finalName_, *expected, dir_)) return Publication::NameChanged;
            if (::renameat(dir_, tempName_.c_str(), dir_, finalName_.c_str()) != 0) Raise(errno, finalName_);
        }
    }
    // Set before the directory sync, which can raise: by then the file bears its final name and
    // there is no temporary one to remove.
    committed_ = true;
    // Its data reached the disk with Sync; a failing close changes nothing.
    file_ = TFile();
    // The rename itself survives a crash only once the directory is on disk.
    SyncDirectoryOf(finalName_, dir_);
    return Publication::Done;
}

TPendingFile::Publication TPendingFile::Commit(unsigned mode, unsigned gid)
{
    Seal(mode, gid);
    return Publish(nullptr);
}

THeldEntry::~THeldEntry()
{
    if (fd_ >= 0) ::close(fd_);
}

bool THeldEntry::Hold(const std::string& name, int dir)
{
    // An earlier hold ends here, even if the new one then fails.
    if (fd_ >= 0) ::close(fd_);
    // O_PATH needs no read permission on the file and does not open a device or pipe for use; with
    // O_NOFOLLOW a link is held itself. While it is held, its inode number cannot pass to another
    // file, so id_ stays unambiguous.
    fd_ = name.empty() ? -1 : ::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    id_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

// Cleans up as far as it can: a directory or entry that cannot be handled is skipped without an
// error, and the result counts the files removed.
int RemoveStalePartials(const std::string& directory, int base)
{
    const int fd = ::openat(base, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR* dir = ::fdopendir(fd);
    // On success the stream takes over the descriptor and closedir releases it; only on failure is
    // it still ours to close.
    if (!dir) {
        ::close(fd);
        return 0;
    }
    struct sysinfo info {};
    // Boot time is now less uptime: at second 1000000 with 600 s of uptime it is second 999400,
    // then scaled to nanoseconds. A result of 0 switches the boot test off.
    const std::int64_t bootNs =
        ::sysinfo(&info) == 0 ? (static_cast<std::int64_t>(::time(nullptr)) - info.uptime) * 1000000000 : 0;
    const std::string prefix = kPartialPrefix;
    int removed = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The writer's process id follows the prefix.
        const std::string rest = name.substr(prefix.size());
        // From ".veilbox-partial-4242-Ab3dE9" the rest is "4242-Ab3dE9", so the dash is at 4 and
        // the process id is 4242. Names without an id before the dash are left alone.
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        long pid = 0;
        try {
            pid = std::stol(rest.substr(0, dash));
        } catch (const std::exception&) {
            continue;
        }
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A second link means the data also bears another name, so only a file with a single link
        // and our own user id qualifies.
        const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
        const TFile::Stamp stamp = StampOf(st);
        // Signal 0 only asks whether the process exists; EPERM means it does, under another user,
        // so only ESRCH counts as gone. Ids of 0 or less are caught first, as kill would take them
        // for process groups.
        const bool writerGone = pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        // After a restart an unrelated process may have the old writer's id; a file last written
        // before the boot is stale all the same.
        const bool beforeBoot = bootNs > 0 && stamp.mtimeNs < bootNs;
        // The lock has the last word: a writer that still holds it keeps its file even when its
        // process id cannot be seen from here, as in another pid namespace.
        if (ours && (writerGone || beforeBoot) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Still the entry just looked at, then gone.
            struct stat now {};
            if (::fstatat(::dirfd(dir), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
                now.st_dev == st.st_dev && ::unlinkat(::dirfd(dir), name.c_str(), 0) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}

TDirectoryLock::~TDirectoryLock()
{
    if (fd_ >= 0) ::close(fd_);
}

bool TDirectoryLock::TryLock(const std::string& directory, int dir)
{
    // An open of its own: a lock goes with the open file, not the directory.
    const int fd = ::openat(dir, directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Raise(errno, directory);
    const int rc = RetryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        // Someone else holds the lock, possibly this same process through another open; this is an
        // answer, not an error.
        if (err == EWOULDBLOCK) return false;
        Raise(err, directory);
    }
    // The earlier lock is given up only once the new one is held, so a failed try keeps it. Trying
    // the directory already held gives false, as the two opens conflict.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

EntryKind KindOf(const std::string& name, int dir)
{
    struct stat st {};
    // Any failed lookup counts as Missing, not just an absent name. Links are not followed, so a
    // link is reported as such whatever it points to.
    if (name.empty() || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
    if (S_ISLNK(st.st_mode)) return EntryKind::SymbolicLink;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return EntryKind::Device;
    if (S_ISFIFO(st.st_mode)) return EntryKind::Fifo;
    if (S_ISSOCK(st.st_mode)) return EntryKind::Socket;
    return EntryKind::Other;
}

bool EntryStatus(const std::string& name, TFile::Stamp* stamp, EntryKind* kind, int dir)
{
    struct stat st {};
    // On false neither output is touched; a null pointer means that the caller does not want that
    // part.
    if (name.empty() || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (stamp) *stamp = StampOf(st);
    if (kind) *kind = KindOf(name, dir);
    return true;
}

int RemoveEntry(const std::string& name, const TFile::Identity& id, int dir)
{
    // Gives -1 when the name no longer belongs to that file, 0 when it was removed, and otherwise
    // the positive errno of the failed removal.
    if (!IsEntry(name, id, dir)) return -1;
    return ::unlinkat(dir, name.c_str(), 0) == 0 ? 0 : errno;
}

bool FileExists(const std::string& name, int dir)
{
    struct stat st {};
    // Follows links, unlike KindOf: a link to a file exists here, a dangling one does not. Devices
    // and pipes count as files too.
    return !name.empty() && ::fstatat(dir, name.c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& name, int dir)
{
    struct stat st {};
    return !name.empty() && ::fstatat(dir, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& name, int dir)
{
    // The test follows a link but the removal does not, so for a link to a file the link goes and
    // the file stays.
    return FileExists(name, dir) && ::unlinkat(dir, name.c_str(), 0) == 0;
}

bool RenameFile(const std::string& from, const std::string& to, int dir)
{
    if (from.empty() || to.empty() || !FileExists(from, dir)) return false;
    // Never replace an existing target: an older file must not survive under
    // a name that the caller believes it has just produced.
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A target that already exists ends here as false; only a missing flag leads on to the plain
    // rename.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without atomic no-replace renames.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

bool CreateDir(const std::string& name, int dir)
{
    // False also when the name already exists or its parent is missing; the umask narrows 0777.
    return !name.empty() && ::mkdirat(dir, name.c_str(), 0777) == 0;
}

std::string DirectoryPath(int dir)
{
    if (dir == AT_FDCWD) {
        char buffer[4096];
        return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
    }
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(dir);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink cuts a long path without saying so, so a full buffer is taken as cut off. Targets
    // without a leading slash, such as "pipe:[123]", are not paths. Each of these gives an empty
    // string.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') return std::string();
    // readlink adds no terminator, so the length is passed along.
    return std::string(buffer, static_cast<std::size_t>(n));
}

void SyncDirectoryOf(const std::string& fileName, int base)
{
    const std::string dir = DirectoryOf(fileName);
    const int fd = ::openat(base, dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Raise(errno);
    const int rc = ::fsync(fd);
    // Read before close, which may change errno; it is used only when rc shows a failure.
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a directory and answer EINVAL; that is let pass.
    if (rc != 0 && err != EINVAL) Raise(err);
}

}  // namespace platform

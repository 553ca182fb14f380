// A folder restored: the checked extraction that makes a tar a folder
// again. It writes every entry itself, relative to the scratch folder's
// descriptor, instead of libarchive's disk writer: that writer still
// creates outward symbolic links, devices and repeated names, keeps set-ID
// bits and resolves a relative hard link against the process's working
// directory, and each entry must be checked before anything of it is
// written anyway.
#include "engine/detail/FolderArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/InOutError.h"
#include "platform/Retry.h"
#include "platform/UniqueFd.h"
#include "engine/detail/FolderTar.h"

namespace veilbox::folder {
namespace {

using namespace tar;
using platform::RetryInterrupted;
using platform::UniqueFd;

// The file a scratch folder holds from the moment it is made, beside
// "root": the folder's own identity, which no copy or extraction of a
// folder of that name carries (a new folder is a new inode). The cleanup of
// killed restores removes only folders that hold it, never the user's
// folder that merely bears the name.
constexpr char kScratchMark[] = "veilbox-scratch";

std::string MarkText(const struct stat& st)
{
    return "veilbox scratch folder " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

// Whether the folder open at fd is a scratch folder of the caller's: its
// mark names it.
bool IsScratch(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    const UniqueFd mark(::openat(fd, kScratchMark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat ms {};
    if (!mark.Valid() || ::fstat(mark.Get(), &ms) != 0 || !S_ISREG(ms.st_mode) || ms.st_nlink != 1 ||
        ms.st_uid != ::geteuid())
        return false;
    const std::string expected = MarkText(st);
    std::string text(expected.size() + 1, '\0');
    const ssize_t n = ::pread(mark.Get(), text.data(), text.size(), 0);
    return n == static_cast<ssize_t>(expected.size()) && text.compare(0, expected.size(), expected) == 0;
}

// What a removal could not take: the first entry that stayed, below the
// folder removed, and why.
struct Left {
    std::string entry;
    int error = 0;
};

// The owner's rights to search and change the folder name in dirFd, which a
// restored mode may have taken, without following a link.
bool MakeOwners(int dirFd, const std::string& name)
{
    if (::fchmodat(dirFd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0) return true;
    // Without /proc and before fchmodat2: the name was just seen a folder,
    // in a folder of the owner's alone.
    return (errno == ENOTSUP || errno == ENOSYS) && ::fchmodat(dirFd, name.c_str(), 0700, 0) == 0;
}

// Where a walk is in a tree: one descriptor, of the folder it is in, and
// the names and identities of the folders from the base down to it. The
// next folder is reached by climbing through ".." (checked against the
// folder above) to the part both paths share and going down from there:
// for the order a tar lists folders in, each step costs about the same at
// any depth, with one descriptor at any depth.
class Cursor {
public:
    bool Start(int baseFd)
    {
        base_ = baseFd;
        names_.clear();
        ids_.clear();
        here_.Reset(::fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
        return here_.Valid() && Push(std::string());
    }
    void Close()
    {
        here_.Reset();
        names_.clear();
        ids_.clear();
    }
    int Fd() const { return here_.Get(); }
    std::size_t Depth() const { return names_.size(); }
    // The names from the base down to here, joined by "/".
    std::string Path(const std::string& below = std::string()) const
    {
        std::string path;
        for (const std::string& name : names_) path += name + "/";
        return path + below;
    }
    // Up to the folder parts[0 .. count) and this one share; from the base
    // again when a folder above is no longer the one come from.
    bool Toward(const std::vector<std::string>& parts, std::size_t count)
    {
        std::size_t shared = 0;
        while (shared < names_.size() && shared < count && names_[shared] == parts[shared]) ++shared;
        while (names_.size() > shared)
            if (!Up()) return Start(base_);
        return true;
    }
    // One folder up; false, staying, when the folder above is no longer the
    // one come from.
    bool Up()
    {
        UniqueFd up(::openat(here_.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        const Id& above = ids_[ids_.size() - 2];
        if (!up.Valid() || ::fstat(up.Get(), &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino)
            return false;
        here_ = std::move(up);
        names_.pop_back();
        ids_.pop_back();
        return true;
    }
    // Into the folder name below here, not followed; false (errno set) when
    // it cannot be opened as one.
    bool Down(const std::string& name)
    {
        UniqueFd next(::openat(here_.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid()) return false;
        std::swap(here_, next);
        return Push(name);
    }
    const std::vector<std::string>& Names() const { return names_; }

private:
    struct Id {
        dev_t dev;
        ino_t ino;
    };
    bool Push(const std::string& name)
    {
        struct stat st {};
        if (::fstat(here_.Get(), &st) != 0) return false;
        if (!name.empty()) names_.push_back(name);
        ids_.push_back({st.st_dev, st.st_ino});
        return true;
    }

    int base_ = -1;
    UniqueFd here_;
    std::vector<std::string> names_;
    std::vector<Id> ids_;  // the base's first
};

// Removes everything below the folder open at fd but the entry keep of its
// own, never following a link nor entering another file system: a walk
// without recursion that holds one descriptor at any depth. Each folder is
// made the owner's to search and change before it is opened, as a restored
// mode may forbid both. The first entry that stays is kept in left.
bool RemoveBelow(int fd, const char* keep, Left& left)
{
    Cursor at;
    struct stat top {};
    if (::fstat(fd, &top) != 0 || !at.Start(fd)) {
        left = {std::string(), errno};
        return false;
    }
    auto note = [&](const std::string& name, int err) {
        if (left.error == 0) left = {at.Path(name), err};
    };
    // Here, what is no folder removed; the folders to enter returned.
    auto clear = [&] {
        std::vector<std::string> folders;
        DIR* listing = List(at.Fd());
        if (!listing) {
            note(std::string(), errno);
            return folders;
        }
        while (const struct dirent* de = ::readdir(listing)) {
            const std::string name = de->d_name;
            if (name == "." || name == ".." || (at.Depth() == 0 && name == keep)) continue;
            if (::unlinkat(at.Fd(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
            if (errno == EISDIR || errno == EPERM) folders.push_back(name);
            else note(name, errno);
        }
        ::closedir(listing);
        return folders;
    };
    std::vector<std::vector<std::string>> pending{clear()};
    for (;;) {
        if (!pending.back().empty()) {
            const std::string name = std::move(pending.back().back());
            pending.back().pop_back();
            struct stat st {};
            if (::fstatat(at.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) note(name, errno);
            } else if (!S_ISDIR(st.st_mode)) {
                note(name, EPERM);
            } else if (st.st_dev != top.st_dev) {
                note(name, EBUSY);  // another file system mounted there
            } else if ((st.st_mode & 0700) != 0700 && !MakeOwners(at.Fd(), name)) {
                note(name, errno);
            } else if (!at.Down(name)) {
                note(name, errno);
            } else {
                pending.push_back(clear());
            }
            continue;
        }
        if (at.Depth() == 0) break;
        const std::string name = at.Names().back();
        if (!at.Up()) {
            note(std::string(), ESTALE);  // moved away while removed
            return false;
        }
        pending.pop_back();
        if (::unlinkat(at.Fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(name, errno);
    }
    return left.error == 0;
}

// Removes the scratch folder name in parentFd, open at fd: its mark last,
// so that a removal cut short leaves a folder still known as one.
bool RemoveScratch(int parentFd, const std::string& name, int fd, Left& left)
{
    struct stat st {}, now {};
    if (!RemoveBelow(fd, kScratchMark, left)) return false;
    if (::unlinkat(fd, kScratchMark, 0) != 0 && errno != ENOENT) {
        left = {kScratchMark, errno};
        return false;
    }
    // Still the folder of that name.
    if (::fstat(fd, &st) != 0 || ::fstatat(parentFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        left = {std::string(), errno};
        return false;
    }
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        left = {std::string(), ENOENT};
        return false;
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
        left = {std::string(), errno};
        return false;
    }
    return true;
}

class Restorer {
public:
    Restorer(age::BlockSource& source, int parentFd, const Hooks& hooks)
        : source_(source), parentFd_(parentFd), hooks_(hooks)
    {
    }
    ~Restorer() { Discard(); }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;

    Result Run(const std::string& fallbackName)
    {
        Extract(fallbackName);
        Discard();
        return result_;
    }

private:
    bool Extract(const std::string& fallbackName)
    {
        Utf8Locale utf8;
        if (!MakeScratch()) return false;
        ArchivePtr a(::archive_read_new());
        if (!a) return Stop(IoFailure(ENOMEM, std::string()));
        archive_ = a.get();
        ::archive_read_support_format_tar(archive_);
        if (::archive_read_open(archive_, this, nullptr, &Restorer::ReadCallback, nullptr) != ARCHIVE_OK)
            return Unreadable();
        for (;;) {
            archive_entry* e = nullptr;
            const int rc = ::archive_read_next_header(archive_, &e);
            if (rc == ARCHIVE_EOF) break;
            // A warning is a name that is not valid UTF-8: its bytes are kept.
            if (rc < ARCHIVE_WARN || !e) return Unreadable();
            if (++result_.entries > hooks_.maxEntries) return Refuse(Refusal::TooManyEntries, std::string());
            if (!KeepGoing() || !NameStillFree(e, fallbackName) || !Entry(e)) return false;
        }
        // The rest of the source, to its end: the tar's end says nothing of
        // whether the source is whole.
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t got = 0;
            const age::Status s = source_.Next(data, got);
            if (!s.ok()) return SourceFailed(s);
            if (got == 0) break;
        }
        // Everything read, nothing named yet: the last report, and the last
        // moment a cancel leaves nothing behind.
        if (!KeepGoing()) return false;
        a.reset();
        archive_ = nullptr;
        return Publish(fallbackName);
    }

    // The scratch folder removed, whatever became of the run; on a failure,
    // what of it stays is said.
    void Discard()
    {
        if (scratch_.empty()) return;
        cursor_.Close();
        root_.Reset();
        Left left;
        // Gone or moved away (ENOENT, ESTALE): nothing of ours stays at that
        // name to tell the user of, and another folder may hold it now.
        if (!RemoveScratch(parentFd_, scratch_, scratchFd_.Get(), left) && !result_.ok() && left.error != ENOENT &&
            left.error != ESTALE) {
            result_.leftover.file = scratch_;
            result_.leftover.error = ioerr::FromErrno(left.error);
            // A walk that stops at another file system says so: its error
            // number alone reads as an I/O error.
            const std::string cause = left.error == EBUSY ? std::string("a file system is mounted on it")
                                                          : EInOutError::StandardText(result_.leftover.error);
            result_.leftover.text = (left.entry.empty() ? std::string() : QuotedName(left.entry) + ": ") + cause;
        }
        scratchFd_.Reset();
        scratch_.clear();
    }
    struct Folder {
        std::string path;
        unsigned mode = 0;
        std::int64_t mtime = 0;
        bool timed = false;
        bool named = false;  // an entry of its own, not only a parent of one
    };

    // The source's blocks, lent: libarchive is done with a block when it
    // asks for the next one, and hands out file contents from inside it.
    static la_ssize_t ReadCallback(archive*, void* self, const void** data)
    {
        auto* me = static_cast<Restorer*>(self);
        const std::uint8_t* block = nullptr;
        std::size_t got = 0;
        const age::Status s = me->source_.Next(block, got);
        if (!s.ok()) {
            me->sourceFailure_ = s;
            me->sourceFailed_ = true;
            return -1;
        }
        *data = block;
        return static_cast<la_ssize_t>(got);
    }

    bool Stop(Result r)
    {
        r.entries = result_.entries;
        r.bytes = result_.bytes;
        r.published = result_.published;
        result_ = std::move(r);
        return false;
    }
    bool SourceFailed(const age::Status& s)
    {
        Result r;
        r.outcome = s.code == age::Code::Io ? Outcome::IoFailed : Outcome::Damaged;
        r.cause.text = s.message;
        return Stop(r);
    }
    bool Refuse(Refusal why, const std::string& entry)
    {
        Result r;
        r.outcome = Outcome::ArchiveRefused;
        r.refusal = why;
        r.file = entry;
        r.cause.text = RefusalText(why);
        return Stop(r);
    }
    // The archive library failed: the source, or the tar itself.
    bool Unreadable()
    {
        if (sourceFailed_) return SourceFailed(sourceFailure_);
        Refuse(Refusal::Unreadable, std::string());
        const char* text = archive_ ? ::archive_error_string(archive_) : nullptr;
        if (text) result_.cause.text += std::string(" (") + text + ")";
        return false;
    }
    bool KeepGoing()
    {
        if (Cancelled(hooks_) || (hooks_.progress && !hooks_.progress(result_.bytes))) {
            Result r;
            r.outcome = Outcome::Cancelled;
            return Stop(r);
        }
        return true;
    }

    // The name the result will take, looked at as soon as the entries tell
    // it, so that a big archive is not extracted only to be refused when it
    // takes its name: the first entry names the one top folder it may have,
    // and an entry beside that folder (or a top entry that is no folder)
    // means the fallback name. While the archive may still have one top
    // folder or not, it is refused only when both names are taken. The
    // rename that never replaces stays the guard.
    bool NameStillFree(archive_entry* e, const std::string& fallbackName)
    {
        if (manyTops_) return true;
        const char* raw = ::archive_entry_pathname(e);
        if (!raw) raw = ::archive_entry_pathname_utf8(e);
        std::vector<std::string> parts;
        // Entry() refuses what cannot be read; "./" is the folder itself.
        if (!raw || !Normalise(raw, parts) || parts.empty()) return true;
        const bool inFolder = parts.size() > 1 || ::archive_entry_filetype(e) == AE_IFDIR;
        if (!inFolder || (!top_.empty() && parts[0] != top_)) {
            manyTops_ = true;
            return !Taken(fallbackName) || Exists(fallbackName);
        }
        if (!top_.empty()) return true;
        top_ = parts[0];
        return !Taken(top_) || !Taken(fallbackName) || Exists(top_);
    }
    bool Taken(const std::string& name) const
    {
        struct stat st {};
        return ::fstatat(parentFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    bool MakeScratch()
    {
        static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        const std::string stem = std::string(platform::kPartialPrefix) + std::to_string(::getpid()) + "-";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = stem;
            for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
            if (::mkdirat(parentFd_, name.c_str(), 0700) == 0) {
                scratch_ = name;
                break;
            }
            // The scratch folder's name would tell the user nothing: its
            // errors are the parent folder's.
            if (errno != EEXIST) return Stop(IoFailure(errno, std::string()));
        }
        if (scratch_.empty()) return Stop(IoFailure(EEXIST, std::string()));
        scratchFd_.Reset(::openat(parentFd_, scratch_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!scratchFd_.Valid()) return Stop(IoFailure(errno, std::string()));
        // Locked while it is written: a run cleaning up after killed ones
        // never takes it for theirs.
        ::flock(scratchFd_.Get(), LOCK_EX | LOCK_NB);
        // Marked as ours before anything else goes in.
        struct stat st {};
        if (::fstat(scratchFd_.Get(), &st) != 0) return Stop(IoFailure(errno, std::string()));
        const std::string mark = MarkText(st);
        UniqueFd markFd(::openat(scratchFd_.Get(), kScratchMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600));
        if (!markFd.Valid()) return Stop(IoFailure(errno, std::string()));
        if (RetryInterrupted([&] { return ::write(markFd.Get(), mark.data(), mark.size()); }) !=
            static_cast<ssize_t>(mark.size()))
            return Stop(IoFailure(errno ? errno : ENOSPC, std::string()));
        markFd.Reset();
        // The folder that becomes the result when the archive has no one top
        // folder, created with the mode a new folder takes (the umask's), and
        // owner-only inside the private scratch folder until then.
        if (::mkdirat(scratchFd_.Get(), "root", 0777) != 0) return Stop(IoFailure(errno, std::string()));
        root_.Reset(::openat(scratchFd_.Get(), "root", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!root_.Valid() || ::fstat(root_.Get(), &st) != 0) return Stop(IoFailure(errno, std::string()));
        newFolderMode_ = st.st_mode & 0777;
        ::fchmod(root_.Get(), 0700);
        if (!cursor_.Start(root_.Get())) return Stop(IoFailure(errno, std::string()));
        return true;
    }

    static std::string Joined(const std::vector<std::string>& parts, std::size_t count)
    {
        std::string path;
        for (std::size_t i = 0; i < count; ++i) path += (i ? "/" : "") + parts[i];
        return path;
    }

    // The folder that holds parts[0 .. count) below the root, created when
    // missing; -1 (the result set) when a part is a link or a file.
    int Parent(const std::vector<std::string>& parts, std::size_t count, const std::string& entry)
    {
        if (!cursor_.Toward(parts, count)) return Stop(IoFailure(errno, entry)), -1;
        for (std::size_t i = cursor_.Depth(); i < count; ++i) {
            if (cursor_.Down(parts[i])) continue;
            if (errno == ENOENT) {
                if (::mkdirat(cursor_.Fd(), parts[i].c_str(), 0700) != 0) return Stop(IoFailure(errno, entry)), -1;
                Folder f;
                f.path = Joined(parts, i + 1);
                f.mode = newFolderMode_;
                folderIndex_[f.path] = folders_.size();
                folders_.push_back(f);
                if (cursor_.Down(parts[i])) continue;
            }
            if (errno == ELOOP || errno == ENOTDIR) return Refuse(Refusal::ThroughLink, entry), -1;
            return Stop(IoFailure(errno, entry)), -1;
        }
        return cursor_.Fd();
    }

    // The name's parts with "." and empty parts dropped; false for an
    // absolute name or one with "..".
    static bool Normalise(const std::string& name, std::vector<std::string>& parts)
    {
        parts.clear();
        if (name.empty() || name[0] == '/') return false;
        for (std::string& part : Split(name)) {
            if (part.empty() || part == ".") continue;
            if (part == "..") return false;
            parts.push_back(std::move(part));
        }
        return true;
    }

    bool Entry(archive_entry* e)
    {
        const char* raw = ::archive_entry_pathname(e);
        if (!raw) raw = ::archive_entry_pathname_utf8(e);
        if (!raw) return Unreadable();
        const std::string entry = raw;
        if (entry.empty()) return Refuse(Refusal::EmptyName, entry);
        std::vector<std::string> parts;
        if (!Normalise(entry, parts)) return Refuse(Refusal::OutsideName, entry);
        // A name that ends as a folder's can be no file's: tar cannot make
        // one (".", "sub/."), and dropping it would restore less than the
        // archive holds.
        const std::string last = entry.substr(entry.find_last_of('/') + 1);
        const bool folder = ::archive_entry_filetype(e) == AE_IFDIR && !::archive_entry_hardlink(e);
        if (!folder && (last.empty() || last == ".")) return Refuse(Refusal::NotAFolder, entry);
        if (parts.empty()) return true;  // "./": the folder itself
        std::string path;
        for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
        const unsigned mode = ::archive_entry_perm(e) & 07777 & ~static_cast<unsigned>(S_ISUID | S_ISGID);
        const struct timespec mtime = {::archive_entry_mtime(e), 0};

        if (const char* hard = ::archive_entry_hardlink(e)) return HardLink(entry, parts, hard);
        switch (::archive_entry_filetype(e)) {
        case AE_IFDIR: return MakeFolder(entry, parts, path, mode, mtime.tv_sec);
        case AE_IFREG: return File(e, entry, parts, mode, mtime);
        case AE_IFLNK: return Link(e, entry, parts, mtime);
        default: return Refuse(Refusal::SpecialFile, entry);
        }
    }

    bool MakeFolder(const std::string& entry, const std::vector<std::string>& parts, const std::string& path,
                    unsigned mode, std::int64_t mtime)
    {
        const int parent = Parent(parts, parts.size() - 1, entry);
        if (parent < 0) return false;
        if (::mkdirat(parent, parts.back().c_str(), 0700) == 0) {
            Folder f;
            f.path = path;
            folderIndex_[path] = folders_.size();
            folders_.push_back(f);
        } else if (errno != EEXIST) {
            return Stop(IoFailure(errno, entry));
        }
        const auto it = folderIndex_.find(path);
        if (it == folderIndex_.end() || folders_[it->second].named) return Refuse(Refusal::Repeated, entry);
        Folder& f = folders_[it->second];
        f.named = true;
        f.mode = mode;
        f.mtime = mtime;
        f.timed = true;
        return true;
    }

    bool File(archive_entry* e, const std::string& entry, const std::vector<std::string>& parts, unsigned mode,
              const struct timespec& mtime)
    {
        const std::int64_t size = ::archive_entry_size_is_set(e) ? ::archive_entry_size(e) : 0;
        if (size < 0) return Unreadable();
        // Refused before it is written when it cannot fit: an archive can
        // claim more than any disk holds. A sparse file takes only its data
        // blocks, not the size it declares. A file of one block or less is
        // not asked about (a call per small file): its write fails alike.
        std::uint64_t held = static_cast<std::uint64_t>(size);
        if (::archive_entry_sparse_reset(e) > 0) {
            held = 0;
            la_int64_t offset = 0, length = 0;
            while (::archive_entry_sparse_next(e, &offset, &length) == ARCHIVE_OK)
                if (length > 0) held += static_cast<std::uint64_t>(length);
        }
        struct statvfs fs {};
        if (held > kBlock && ::fstatvfs(root_.Get(), &fs) == 0) {
            const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
            if (held > free) {
                Stop(IoFailure(ENOSPC, entry));
                result_.cause.text = NoRoomText(held, free);
                return false;
            }
        }
        const int parent = Parent(parts, parts.size() - 1, entry);
        if (parent < 0) return false;
        UniqueFd fd(RetryInterrupted([&] {
            return ::openat(parent, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }));
        if (!fd.Valid()) {
            if (errno == EEXIST) return Refuse(Refusal::Repeated, entry);
            return Stop(IoFailure(errno, entry));
        }
        // The file's write-back starts every few MiB, so that the flush of
        // the whole folder before it takes its name has little left to do.
        std::uint64_t writtenBack = 0;
        for (;;) {
            const void* data = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            const int rc = ::archive_read_data_block(archive_, &data, &length, &offset);
            if (rc == ARCHIVE_EOF) break;
            if (rc < ARCHIVE_WARN) return Unreadable();
            if (offset < 0 || static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size))
                return Unreadable();
            // What was written before this block, in whole pages.
            const std::uint64_t whole = static_cast<std::uint64_t>(offset) - static_cast<std::uint64_t>(offset) % 4096;
            if (whole >= writtenBack + kWriteBackStep) {
                ::sync_file_range(fd.Get(), static_cast<off_t>(writtenBack), static_cast<off_t>(whole - writtenBack),
                                  SYNC_FILE_RANGE_WRITE);
                writtenBack = whole;
            }
            const auto* p = static_cast<const char*>(data);
            while (length > 0) {
                const ssize_t n = RetryInterrupted([&] { return ::pwrite(fd.Get(), p, length, offset); });
                if (n < 0) return Stop(IoFailure(errno, entry));
                p += n;
                offset += n;
                length -= static_cast<std::size_t>(n);
                result_.bytes += static_cast<std::uint64_t>(n);
            }
            if (!KeepGoing()) return false;
        }
        if (writtenBack > 0) ::sync_file_range(fd.Get(), static_cast<off_t>(writtenBack), 0, SYNC_FILE_RANGE_WRITE);
        // A sparse file's hole at its end.
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) return Stop(IoFailure(errno, entry));
        if (st.st_size < size && ::ftruncate(fd.Get(), size) != 0) return Stop(IoFailure(errno, entry));
        const struct timespec times[2] = {mtime, mtime};
        if (::fchmod(fd.Get(), mode) != 0 || ::futimens(fd.Get(), times) != 0) return Stop(IoFailure(errno, entry));
        if (::close(fd.Release()) != 0 && errno != EINTR) return Stop(IoFailure(errno, entry));
        return true;
    }

    bool Link(archive_entry* e, const std::string& entry, const std::vector<std::string>& parts,
              const struct timespec& mtime)
    {
        // The library gives no text for an empty target.
        const char* target = ::archive_entry_symlink(e);
        if (!target) target = ::archive_entry_symlink_utf8(e);
        if (!target || !*target) return Refuse(Refusal::EmptyLink, entry);
        // Inside the top folder, whichever folder becomes the result.
        const std::size_t depth = parts.size() >= 2 ? parts.size() - 2 : 0;
        if (!LinkStaysInside(target, depth)) return Refuse(Refusal::LinkOutside, entry);
        const int parent = Parent(parts, parts.size() - 1, entry);
        if (parent < 0) return false;
        if (::symlinkat(target, parent, parts.back().c_str()) != 0) {
            if (errno == EEXIST) return Refuse(Refusal::Repeated, entry);
            return Stop(IoFailure(errno, entry));
        }
        const struct timespec times[2] = {mtime, mtime};
        ::utimensat(parent, parts.back().c_str(), times, AT_SYMLINK_NOFOLLOW);
        return true;
    }

    bool HardLink(const std::string& entry, const std::vector<std::string>& parts, const std::string& target)
    {
        // Only to a regular file this extraction wrote, found from the root
        // without following a link: never the working directory's.
        std::vector<std::string> to;
        if (!Normalise(target, to) || to.empty()) return Refuse(Refusal::HardLinkOutside, entry);
        UniqueFd from(::fcntl(root_.Get(), F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; i + 1 < to.size(); ++i) {
            const int next = ::openat(from.Get(), to[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) return Refuse(Refusal::HardLinkOutside, entry);
            from.Reset(next);
        }
        struct stat st {};
        if (::fstatat(from.Get(), to.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return Refuse(Refusal::HardLinkOutside, entry);
        const int parent = Parent(parts, parts.size() - 1, entry);
        if (parent < 0) return false;
        if (::linkat(from.Get(), to.back().c_str(), parent, parts.back().c_str(), 0) != 0) {
            if (errno == EEXIST) return Refuse(Refusal::Repeated, entry);
            return Stop(IoFailure(errno, entry));
        }
        return true;
    }

    // The one top folder, when the root holds exactly one entry and it is a
    // folder; empty otherwise.
    std::string TopFolder()
    {
        DIR* listing = List(root_.Get());
        if (!listing) return std::string();
        std::string only;
        int count = 0;
        while (const struct dirent* de = ::readdir(listing)) {
            const std::string name = de->d_name;
            if (name == "." || name == "..") continue;
            only = name;
            ++count;
        }
        ::closedir(listing);
        struct stat st {};
        if (count != 1 || ::fstatat(root_.Get(), only.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return std::string();
        return only;
    }

    // The folders' modes and times, then the name. Moving a folder to
    // another parent changes its "..", which needs write permission on the
    // folder itself: the one folder that moves keeps its owner's write bit
    // until it has its name, then takes its own mode through the descriptor
    // opened before.
    bool Publish(const std::string& fallbackName)
    {
        const std::string top = TopFolder();
        // A restore's scratch folder is known by its mark, never by its
        // name alone; still, no folder of ours takes such a name.
        const std::string prefix = platform::kPartialPrefix;
        if (top.compare(0, prefix.size(), prefix) == 0) return Refuse(Refusal::ScratchName, top);
        const int fromDir = top.empty() ? scratchFd_.Get() : root_.Get();
        const std::string from = top.empty() ? std::string("root") : top;
        const std::string to = top.empty() ? fallbackName : top;
        UniqueFd result(top.empty() ? ::fcntl(root_.Get(), F_DUPFD_CLOEXEC, 0)
                                    : ::openat(root_.Get(), top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!result.Valid()) return Stop(IoFailure(errno, to));
        unsigned mode = newFolderMode_;
        if (!top.empty()) mode = folders_[folderIndex_.at(top)].mode;
        if (!Close(top) || (top.empty() && ::fchmod(result.Get(), mode | S_IWUSR) != 0)) return false;
        // Everything on the disk before it takes its name.
        if (::syncfs(root_.Get()) != 0) return Stop(IoFailure(errno, std::string()));
        // Plain rename would replace an empty folder of that name.
        if (::renameat2(fromDir, from.c_str(), parentFd_, to.c_str(), RENAME_NOREPLACE) != 0) {
            const int err = errno;
            if (err == EEXIST || err == ENOTEMPTY) return Exists(to);
            if (err != EINVAL && err != ENOSYS) return Stop(IoFailure(err, to));
            // File systems without atomic no-replace renames.
            struct stat st {};
            if (::fstatat(parentFd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Exists(to);
            if (::renameat(fromDir, from.c_str(), parentFd_, to.c_str()) != 0) return Stop(IoFailure(errno, to));
        }
        result_.published = to;
        // The folder stands under its name now: a failure to take away its
        // owner's write bit is no failed restore (it keeps one bit more).
        if (!(mode & S_IWUSR)) ::fchmod(result.Get(), mode);
        ::fsync(parentFd_);
        return true;
    }

    // The folders' modes and times, children before their parents: adding an
    // entry changes a folder's time, and a mode may forbid adding one or
    // going through. Each folder is set from its parent, which is still the
    // owner's then: no folder still to come is below one already set. The
    // top folder keeps its owner's write bit (see Publish).
    bool Close(const std::string& top)
    {
        if (!cursor_.Start(root_.Get())) return Stop(IoFailure(errno, std::string()));
        for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) {
            std::vector<std::string> parts;
            Normalise(f->path, parts);
            if (!cursor_.Toward(parts, parts.size() - 1)) return Stop(IoFailure(errno, f->path));
            for (std::size_t i = cursor_.Depth(); i + 1 < parts.size(); ++i)
                if (!cursor_.Down(parts[i])) return Stop(IoFailure(errno, f->path));
            const UniqueFd own(
                ::openat(cursor_.Fd(), parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            const unsigned mode = f->path == top ? f->mode | S_IWUSR : f->mode;
            if (!own.Valid() || ::fchmod(own.Get(), mode) != 0) return Stop(IoFailure(errno, f->path));
            if (f->timed) {
                const struct timespec times[2] = {{f->mtime, 0}, {f->mtime, 0}};
                if (::futimens(own.Get(), times) != 0) return Stop(IoFailure(errno, f->path));
            }
        }
        cursor_.Close();
        return true;
    }

    bool Exists(const std::string& name)
    {
        Result r;
        r.outcome = Outcome::FolderExists;
        r.file = name;
        return Stop(r);
    }

    age::BlockSource& source_;
    int parentFd_;
    const Hooks& hooks_;
    archive* archive_ = nullptr;
    Result result_;
    age::Status sourceFailure_;
    bool sourceFailed_ = false;

    std::string top_;        // the first entry's top folder
    bool manyTops_ = false;  // the fallback name is the result's
    std::string scratch_;
    UniqueFd scratchFd_;
    UniqueFd root_;
    unsigned newFolderMode_ = 0755;
    std::vector<Folder> folders_;  // in the order they were created
    std::unordered_map<std::string, std::size_t> folderIndex_;
    Cursor cursor_;  // where the extraction is, and later the modes' walk
};

}  // namespace

int RemoveStaleScratchFolders(int parentFd)
{
    DIR* listing = List(parentFd);
    if (!listing) return 0;
    struct sysinfo info {};
    const std::int64_t boot = ::sysinfo(&info) == 0 ? static_cast<std::int64_t>(::time(nullptr)) - info.uptime : 0;
    const std::string prefix = platform::kPartialPrefix;
    int removed = 0;
    while (const struct dirent* de = ::readdir(listing)) {
        const std::string name = de->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // The restoring process's id follows the prefix.
        const std::string rest = name.substr(prefix.size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash > 9 ||
            rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::stol(rest.substr(0, dash));
        UniqueFd fd(::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
        const bool gone = pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
        const bool beforeBoot = boot > 0 && st.st_mtim.tv_sec < boot;
        // Only a folder that holds our mark; a restore under way holds its
        // folder locked. Removed at once: one descriptor at a time, however
        // many are stale.
        Left left;
        if ((gone || beforeBoot) && IsScratch(fd.Get()) && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            removed += RemoveScratch(::dirfd(listing), name, fd.Get(), left);
    }
    ::closedir(listing);
    return removed;
}

Result RestoreFolder(age::Source& source, int parentFd, const std::string& fallbackName, const Hooks& hooks)
{
    try {
        age::CopiedBlocks blocks(source, kBlock);
        return RestoreFolder(blocks, parentFd, fallbackName, hooks);
    } catch (const std::bad_alloc&) {
        return IoFailure(ENOMEM, fallbackName);
    }
}

Result RestoreFolder(age::BlockSource& source, int parentFd, const std::string& fallbackName, const Hooks& hooks)
{
    if (fallbackName.empty() || fallbackName.find('/') != std::string::npos || fallbackName == "." ||
        fallbackName == "..")
        return IoFailure(EINVAL, fallbackName);
    try {
        return Restorer(source, parentFd, hooks).Run(fallbackName);
    } catch (const std::bad_alloc&) {
        return IoFailure(ENOMEM, fallbackName);
    }
}

}  // namespace veilbox::folder

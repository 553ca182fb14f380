// A folder locked: the walk that writes it as a pax tar, reading each entry
// once, with the first walk of stat calls that gives the progress its total.
#include "engine/detail/FolderArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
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

class Archiver {
public:
    Archiver(age::Sink& sink, const Hooks& hooks) : sink_(sink), hooks_(hooks), buffer_(kBlock) {}

    Result Run(int parentFd, const std::string& dirName)
    {
        Utf8Locale utf8;
        std::string top = dirName;
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        const std::size_t slash = top.find_last_of('/');
        const std::string base = slash == std::string::npos ? top : top.substr(slash + 1);
        if (base.empty() || base == "." || base == ".." || base == "/") return IoFailure(EINVAL, dirName);

        UniqueFd dir(RetryInterrupted(
            [&] { return ::openat(parentFd, top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
        if (!dir.Valid()) return IoFailure(errno, dirName);
        struct stat st {};
        if (::fstat(dir.Get(), &st) != 0) return IoFailure(errno, dirName);

        archive_.reset(::archive_write_new());
        entry_.reset(::archive_entry_new());
        if (!archive_ || !entry_) return IoFailure(ENOMEM, dirName);
        // Restricted pax: ustar headers, and a pax header only for what
        // ustar cannot hold (long or non-ASCII names, large sizes), as
        // "tar -c" writes them.
        // Written in blocks of 64 KiB (fewer, larger writes into the age
        // writer); the last one ends with the archive's end instead of being
        // padded out, as tar reads it either way.
        if (::archive_write_set_format_pax_restricted(archive_.get()) != ARCHIVE_OK ||
            ::archive_write_set_bytes_per_block(archive_.get(), 64 << 10) != ARCHIVE_OK ||
            ::archive_write_set_bytes_in_last_block(archive_.get(), 1) != ARCHIVE_OK ||
            ::archive_write_add_filter_none(archive_.get()) != ARCHIVE_OK ||
            ::archive_write_open2(archive_.get(), this, nullptr, &Archiver::WriteCallback, nullptr, nullptr) !=
                ARCHIVE_OK)
            return Failed(dirName);

        if (Header(base + "/", AE_IFDIR, st, 0, nullptr) && Folder(dir.Get(), base + "/", 0)) {
            if (::archive_write_close(archive_.get()) != ARCHIVE_OK) Failed(dirName);
        }
        // A stream that stopped gets no end: freeing the archive would
        // otherwise write one.
        discard_ = !result_.ok();
        archive_.reset();
        return result_;
    }

private:
    static la_ssize_t WriteCallback(archive*, void* self, const void* data, size_t size)
    {
        auto* me = static_cast<Archiver*>(self);
        if (me->discard_) return -1;
        age::Status s = me->sink_.Write(static_cast<const std::uint8_t*>(data), size);
        // libarchive writes from a buffer it reuses at once.
        if (s.ok() && me->sink_.Deferred()) s = me->sink_.Wait();
        if (!s.ok()) {
            me->sinkFailure_ = s;
            me->sinkFailed_ = true;
            return -1;
        }
        return static_cast<la_ssize_t>(size);
    }

    bool Stop(Result r)
    {
        result_ = std::move(r);
        return false;
    }
    Result Failed(const std::string& file)
    {
        Result r;
        r.outcome = Outcome::IoFailed;
        if (sinkFailed_) {
            r.cause.text = sinkFailure_.message;
        } else {
            r.file = file;
            r.cause.file = file;
            const char* text = ::archive_error_string(archive_.get());
            r.cause.text = text ? text : "archive error";
        }
        result_ = r;
        return r;
    }
    bool Changed(const std::string& entry)
    {
        Result r;
        r.outcome = Outcome::EntryChanged;
        r.file = entry;
        return Stop(r);
    }
    bool KeepGoing()
    {
        if (Cancelled(hooks_) ||
            (hooks_.progress && !hooks_.progress(result_.bytes + kEntryWeight * result_.entries))) {
            Result r;
            r.outcome = Outcome::Cancelled;
            return Stop(r);
        }
        return true;
    }

    bool Header(const std::string& entry, unsigned type, const struct stat& st, std::int64_t size, const char* link)
    {
        archive_entry* e = entry_.get();
        ::archive_entry_clear(e);
        ::archive_entry_copy_pathname(e, entry.c_str());
        ::archive_entry_set_filetype(e, type);
        ::archive_entry_set_perm(e, type == AE_IFLNK ? 0777 : (st.st_mode & 07777));
        // Whole seconds, as tar keeps them: a fraction would add a pax
        // header to every entry.
        ::archive_entry_set_mtime(e, st.st_mtim.tv_sec, 0);
        ::archive_entry_set_size(e, size);
        // No owners: a restored folder belongs to whoever restores it.
        ::archive_entry_set_uid(e, 0);
        ::archive_entry_set_gid(e, 0);
        if (link) ::archive_entry_copy_symlink(e, link);
        // A name that is not valid UTF-8 is written as its bytes, marked
        // binary, with a warning: tar restores the same bytes.
        const int rc = ::archive_write_header(archive_.get(), e);
        if (rc < ARCHIVE_WARN) return Stop(Failed(entry));
        ++result_.entries;
        if (hooks_.archived) hooks_.archived(entry, st);
        return true;
    }

    bool Folder(int dirFd, const std::string& entry, std::size_t depth)
    {
        DIR* listing = List(dirFd);
        if (!listing) return Stop(IoFailure(errno, entry));
        std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
        for (;;) {
            errno = 0;
            const struct dirent* de = ::readdir(listing);
            if (!de) {
                if (errno != 0) return Stop(IoFailure(errno, entry));
                return true;
            }
            const std::string name = de->d_name;
            if (name == "." || name == "..") continue;
            if (!KeepGoing()) return false;
            const std::string child = entry + name;
            // A folder or a file the listing names as such is opened
            // without a stat call first (one system call less for each of
            // many small files): what is read is what its descriptor says,
            // and anything else in its place counts as a change.
            if (de->d_type == DT_DIR) {
                if (!SubFolder(dirFd, name, child, depth)) return false;
                continue;
            }
            if (de->d_type == DT_REG) {
                if (!File(dirFd, name, child)) return false;
                continue;
            }
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) return Changed(child);
                return Stop(IoFailure(errno, child));
            }
            if (S_ISDIR(st.st_mode)) {
                if (!SubFolder(dirFd, name, child, depth)) return false;
            } else if (S_ISREG(st.st_mode)) {
                if (!File(dirFd, name, child)) return false;
            } else if (S_ISLNK(st.st_mode)) {
                // Some file systems give a link no size.
                std::string target(std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096), '\0');
                const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
                if (n < 0) return errno == ENOENT || errno == EINVAL ? Changed(child) : Stop(IoFailure(errno, child));
                if (static_cast<std::size_t>(n) >= target.size()) return Changed(child);
                target.resize(static_cast<std::size_t>(n));
                if (!LinkStaysInside(target, depth)) {
                    Result r;
                    r.outcome = Outcome::EntryUnsupported;
                    r.file = child;
                    r.kind = platform::EntryKind::SymbolicLink;
                    return Stop(r);
                }
                if (!Header(child, AE_IFLNK, st, 0, target.c_str())) return false;
            } else {
                Result r;
                r.outcome = Outcome::EntryUnsupported;
                r.file = child;
                r.kind = KindOfMode(st.st_mode);
                return Stop(r);
            }
        }
    }

    bool SubFolder(int dirFd, const std::string& name, const std::string& entry, std::size_t depth)
    {
        UniqueFd sub(RetryInterrupted(
            [&] { return ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
        if (!sub.Valid()) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return Changed(entry);
            return Stop(IoFailure(errno, entry));
        }
        struct stat st {};
        if (::fstat(sub.Get(), &st) != 0) return Stop(IoFailure(errno, entry));
        return Header(entry + "/", AE_IFDIR, st, 0, nullptr) && Folder(sub.Get(), entry + "/", depth + 1);
    }

    bool File(int dirFd, const std::string& name, const std::string& entry)
    {
        // Not blocking: a pipe put in the file's place must not hang the walk.
        UniqueFd fd(RetryInterrupted([&] {
            return ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        if (!fd.Valid()) {
            if (errno == ENOENT || errno == ELOOP) return Changed(entry);
            return Stop(IoFailure(errno, entry));
        }
        struct stat st {};
        if (::fstat(fd.Get(), &st) != 0) return Stop(IoFailure(errno, entry));
        if (!S_ISREG(st.st_mode)) return Changed(entry);
        // Read-ahead advice pays only for a file of several reads.
        if (static_cast<std::uint64_t>(st.st_size) > buffer_.size())
            ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        if (!Header(entry, AE_IFREG, st, st.st_size, nullptr)) return false;

        // The last read asks for one byte more than is left: a file that
        // grew shows it there, without a read of its own for each file.
        std::uint64_t remaining = static_cast<std::uint64_t>(st.st_size);
        for (;;) {
            const std::size_t want =
                remaining < buffer_.size() ? static_cast<std::size_t>(remaining) + 1 : buffer_.size();
            const ssize_t n = RetryInterrupted([&] { return ::read(fd.Get(), buffer_.data(), want); });
            if (n < 0) return Stop(IoFailure(errno, entry));
            if (static_cast<std::uint64_t>(n) > remaining) return Changed(entry);  // longer than when it began
            if (n == 0) {
                if (remaining > 0) return Changed(entry);  // shorter
                break;
            }
            if (::archive_write_data(archive_.get(), buffer_.data(), static_cast<std::size_t>(n)) != n)
                return Stop(Failed(entry));
            remaining -= static_cast<std::uint64_t>(n);
            result_.bytes += static_cast<std::uint64_t>(n);
            if (!KeepGoing()) return false;
            // All of it, and the byte asked for beyond it was not there.
            if (remaining == 0 && static_cast<std::size_t>(n) < want) break;
        }
        if (hooks_.afterFileRead) hooks_.afterFileRead(entry);
        // Longer or shorter than when it began, or written over meanwhile.
        struct stat end {};
        if (::fstat(fd.Get(), &end) != 0) return Stop(IoFailure(errno, entry));
        if (end.st_size != st.st_size || end.st_mtim.tv_sec != st.st_mtim.tv_sec ||
            end.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
            return Changed(entry);
        return true;
    }

    age::Sink& sink_;
    const Hooks& hooks_;
    std::vector<char> buffer_;
    Result result_;
    age::Status sinkFailure_;
    bool sinkFailed_ = false;
    bool discard_ = false;
    // Last, so freed first: freeing an archive may still call back.
    EntryPtr entry_;
    ArchivePtr archive_;
};

// The first walk's weight of the entries below dirFd.
std::uint64_t MeasureBelow(int dirFd)
{
    DIR* listing = List(dirFd);
    if (!listing) return 0;
    std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
    std::uint64_t total = 0;
    while (const struct dirent* de = ::readdir(listing)) {
        const char* name = de->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Only a file's size needs a stat call; the listing tells a folder.
        struct stat st {};
        const bool folder = de->d_type == DT_DIR;
        if (!folder && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        total += kEntryWeight;
        if (S_ISREG(st.st_mode)) {
            total += static_cast<std::uint64_t>(st.st_size);
        } else if (folder || S_ISDIR(st.st_mode)) {
            const UniqueFd sub(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.Valid()) total += MeasureBelow(sub.Get());
        }
    }
    return total;
}

}  // namespace

std::uint64_t MeasureFolder(int parentFd, const std::string& dirName)
{
    std::string top = dirName;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    const UniqueFd dir(::openat(parentFd, top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) return 0;
    return kEntryWeight + MeasureBelow(dir.Get());
}

Result ArchiveFolder(int parentFd, const std::string& dirName, age::Sink& sink, const Hooks& hooks)
{
    try {
        return Archiver(sink, hooks).Run(parentFd, dirName);
    } catch (const std::bad_alloc&) {
        return IoFailure(ENOMEM, dirName);
    }
}

}  // namespace veilbox::folder

// The backup, publishing, and the input's end, for both formats.
#include "engine/detail/Finish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "engine/detail/Chores.h"
#include "engine/detail/RunProgress.h"

namespace veilbox::detail {
namespace {

// Takes a run from its complete output to the end of its input. Publish seals the output and gives
// it its name; only then may the input be wiped and deleted, through FinishEncode, through
// ReadyToDelete followed by DeleteInput, or through RemoveFolder for a folder. Each path first
// compares the input with what was recorded when it was read, and removes by device and inode, so
// that a file put under the same name meanwhile stays. From there on a failure mostly becomes a
// notice, since the output already stands.
Notice MakeNotice(Notice::Kind kind, const std::string& file, const Cause& cause = Cause())
{
    Notice notice;
    notice.kind = kind;
    notice.file = file;
    notice.cause = cause;
    return notice;
}

// Whether name in dirFd is where a file system is mounted: the kernel's
// word, or a device other than its folder's where it has none.
bool IsMountPoint(int dirFd, const std::string& name)
{
    struct statx sx {};
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return false;
    // The mask tells whether the kernel reports this attribute at all; without that test a clear
    // bit could mean "unknown" as well as "no". The device comparison below is weaker: a bind
    // mount from the same file system has its folder's device and goes unnoticed.
    if (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat parent {};
    return ::fstat(dirFd, &parent) == 0 &&
           (sx.stx_dev_major != major(parent.st_dev) || sx.stx_dev_minor != minor(parent.st_dev));
}

// True when the input is no longer what the run read.
bool InputChanged(platform::TFile& in, const TRunPlan& plan) { return !in.Status().SameContent(plan.input); }

}  // namespace

std::optional<BackupMiss> Backup(const RunRequest& r)
{
    if (!r.backup) return std::nullopt;
    BackupMiss miss;
    if (chores::MakeBackup(r.directory, r.input, r.backupDir, r.backupName, r.replaceBackup,
                           r.agreedBackup ? &*r.agreedBackup : nullptr, &miss.problem, &miss.file))
        return std::nullopt;
    return miss;
}

Stopped Publish(const RunRequest& r, platform::TPendingFile& out, unsigned mode, unsigned gid, const TRunPlan& plan,
                const TRunProgress& progress)
{
    // Sealing comes before the look at the cancel flag because flushing a large output can take
    // long: a cancel during it still counts, while the name is not yet given.
    out.Seal(mode, gid);
    if (progress.CancelRequested()) return StopAt(Outcome::Cancelled, r.input);
    // A null pointer says that no file was agreed to be replaced, so the name has to be free
    // still.
    switch (out.Publish(plan.output ? &*plan.output : nullptr)) {
    case platform::TPendingFile::Publication::Done: break;
    case platform::TPendingFile::Publication::NameTaken:
        return StopAt(Outcome::OutputNameTaken, r.output, Role::Output);
    case platform::TPendingFile::Publication::NameChanged:
        return StopAt(Outcome::OutputNameChanged, r.output, Role::Output);
    }
    return std::nullopt;
}

std::optional<Notice> KeptForOthers(const RunRequest& r)
{
    // No recipients means a passphrase. Two recipients and no identity give the notice; the same
    // two with one identity do not.
    const bool userCanOpen = r.strong.recipients.empty() || !r.strong.identities.empty();
    if (r.action == Action::Decode || userCanOpen) return std::nullopt;
    return MakeNotice(Notice::Kind::KeptForOthers, r.input);
}

std::vector<Notice> FinishEncode(const RunRequest& r, platform::TFile& in, const TRunPlan& plan)
{
    // A check that throws leaves it unknown whether the input changed, so the input is kept just
    // as if it had.
    try {
        if (InputChanged(in, plan)) return {MakeNotice(Notice::Kind::InputChanged, r.input)};
    } catch (const std::exception& e) {
        return {MakeNotice(Notice::Kind::InputUnchecked, r.input, CauseOf(e))};
    }
    // Wiping has to follow the check, as it alters the very content that is compared. DeleteInput
    // goes by identity alone, so the zeroed file still matches there.
    if (r.security) {
        try {
            chores::WipeFile(in);
        } catch (const std::exception& e) {
            // The output is complete, so it stays: the input may already be
            // partly zeroed.
            return {MakeNotice(Notice::Kind::WipeFailed, r.input, CauseOf(e))};
        }
    }
    if (std::optional<Notice> notice = DeleteInput(r, in)) return {*notice};
    return {};
}

namespace {

// The bottom-up removal of a locked folder.
class TFolderRemoval {
public:
    TFolderRemoval(const RunRequest& r, ReadEntries& archived) : r_(r), read_(archived)
    {
        // Entry finds names by binary search, which needs this order. The caller's own list is
        // reordered, not a copy.
        std::sort(read_.begin(), read_.end(), [](const ReadEntry& a, const ReadEntry& b) { return a.name < b.name; });
    }

    std::vector<Notice> Go()
    {
        std::string top = r_.input;
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        // For "/home/docs/" top is "/home/docs", base "docs" and prefix_ "/home/"; for a plain
        // "docs" prefix_ is empty and the parent is ".".
        const auto slash = top.find_last_of('/');
        const std::string base = slash == std::string::npos ? top : top.substr(slash + 1);
        prefix_ = top.substr(0, top.size() - base.size());
        // The walk below starts from the folder's parent.
        const std::string parent = prefix_.empty() ? std::string(".") : prefix_;
        const int fd = ::openat(r_.directory, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            NotDeleted(errno, r_.input);
            return notices_;
        }
        // Entry names begin with the folder's own name, as in the archive, or the lookup would
        // find none of them.
        Entry(fd, base, base + "/");
        ::close(fd);
        return notices_;
    }

private:
    // Removes name (in dirFd, the archive's entry entry) when it is what the
    // archive read; false when anything of it stays.
    bool Entry(int dirFd, const std::string& name, std::string entry)
    {
        struct stat now {};
        if (::fstatat(dirFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return true;  // removed meanwhile: nothing of it stays
            NotDeleted(errno, prefix_ + entry);
            return false;
        }
        // Callers add the "/" before the type is known. A file arriving as "docs/a.txt/" is looked
        // up as "docs/a.txt", the way the archive lists it.
        if (!S_ISDIR(now.st_mode) && entry.back() == '/') entry.pop_back();
        const auto it = std::lower_bound(read_.begin(), read_.end(), entry,
                                         [](const ReadEntry& e, const std::string& name) { return e.name < name; });
        // Three cases stay here: a name past the end of the list, one the archive never read, and
        // one whose file is no longer the same.
        if (it == read_.end() || it->name != entry || !Same(*it, now)) return Kept(entry);
        if (S_ISDIR(now.st_mode)) {
            // A symbolic link put in the folder's place since the stat call makes this open fail
            // instead of leading the walk elsewhere.
            const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                NotDeleted(errno, prefix_ + entry);
                return false;
            }
            bool all = true;
            if (DIR* listing = ::fdopendir(sub)) {
                // From here the listing owns sub, and closedir closes it too; only when fdopendir
                // fails is sub still to be closed by hand.
                std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, ::closedir);
                // The names are gathered before anything is removed, because readdir may skip or
                // repeat entries of a folder that changes under it.
                std::vector<std::string> names;
                while (const struct dirent* de = ::readdir(listing)) {
                    const std::string child = de->d_name;
                    if (child != "." && child != "..") names.push_back(child);
                }
                // One entry that stays does not end the loop: its siblings are still removed, and
                // only the folders above it are kept.
                for (const std::string& child : names)
                    if (!Entry(::dirfd(listing), child, entry + child + "/")) all = false;
            } else {
                ::close(sub);
                NotDeleted(errno, prefix_ + entry);
                return false;
            }
            // No notice is needed here, as the entry that stayed has already given one.
            if (!all) return false;
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
                // All listed entries are gone, so what fills the folder appeared after the
                // listing.
                if (errno == ENOTEMPTY || errno == EEXIST) return Kept(entry);
                // Kept aside because the calls in IsMountPoint may overwrite errno.
                const int err = errno;
                NotDeleted(err, prefix_ + entry, err == EBUSY && IsMountPoint(dirFd, name));
                return false;
            }
            return true;
        }
        // Deleting one name of a file with several leaves its contents
        // under the others; wiping it would zero them.
        if (S_ISREG(now.st_mode) && now.st_nlink > 1) return Kept(entry);
        // Ties the wipe and the removal below to the file just examined, whatever the name refers
        // to by then.
        const platform::TFile::Identity id{static_cast<std::uint64_t>(now.st_dev),
                                           static_cast<std::uint64_t>(now.st_ino)};
        if (S_ISREG(now.st_mode) && r_.security) {
            try {
                platform::TFile file = platform::TFile::OpenExisting(name, dirFd);
                // The name is opened anew after the stat call, so the descriptor has to prove it
                // is the same file before its bytes are zeroed.
                if (!(file.Id() == id)) return Kept(entry);
                chores::WipeFile(file);
            } catch (const std::exception& e) {
                // The notice names the whole folder, its cause the single file. That file is not
                // deleted, and so its folders stay as well.
                Notice notice = MakeNotice(Notice::Kind::WipeFailed, r_.input, CauseOf(e));
                notice.cause.file = prefix_ + entry;
                Add(notice);
                return false;
            }
        }
        // A negative result is treated as an entry that changed, a positive one as an errno value.
        const int err = platform::RemoveEntry(name, id, dirFd);
        if (err < 0) return Kept(entry);
        if (err > 0) {
            NotDeleted(err, prefix_ + entry);
            return false;
        }
        return true;
    }

    // What the archive holds of it still describes it.
    static bool Same(const ReadEntry& read, const struct stat& now)
    {
        const ReadEntry seen = ReadEntry::Of(read.name, now);
        // An inode number is unique only within its device, so both are compared. A folder's times
        // are left out: a file added to it stays by itself without holding back the rest.
        if (read.dev != seen.dev || read.ino != seen.ino || read.type != seen.type) return false;
        if (S_ISDIR(now.st_mode)) return true;  // its entries are looked at one by one
        // Times count to the nanosecond, finer than the archive's whole seconds. Permissions are
        // not compared, so a chmod alone does not keep a file.
        return read.size == seen.size && read.mtimeSec == seen.mtimeSec && read.mtimeNsec == seen.mtimeNsec;
    }
    bool Kept(const std::string& entry)
    {
        Add(MakeNotice(Notice::Kind::FolderEntryKept, prefix_ + entry));
        return false;
    }
    void NotDeleted(int err, const std::string& file, bool mountPoint = false)
    {
        Notice notice = MakeNotice(Notice::Kind::InputNotDeleted, r_.input);
        notice.cause.error = ioerr::FromErrno(err);
        notice.cause.file = file;
        notice.wiped = r_.security;
        notice.mountPoint = mountPoint;
        Add(notice);
    }
    // One notice of each kind: the first entry tells the user where to look.
    void Add(const Notice& notice)
    {
        // With a hundred changed files only the first is named; the paths and causes of later ones
        // are dropped.
        for (const Notice& n : notices_)
            if (n.kind == notice.kind) return;
        notices_.push_back(notice);
    }

    const RunRequest& r_;
    ReadEntries& read_;
    std::string prefix_;
    std::vector<Notice> notices_;
};

}  // namespace

// Both the archived record and the later look are built here, so their conversions agree. Only the
// type bits of the mode are kept: 0100644 becomes 0100000.
ReadEntry ReadEntry::Of(const std::string& name, const struct stat& st)
{
    ReadEntry e;
    e.name = name;
    e.dev = static_cast<std::uint64_t>(st.st_dev);
    e.ino = static_cast<std::uint64_t>(st.st_ino);
    e.size = static_cast<std::int64_t>(st.st_size);
    e.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    e.mtimeNsec = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
    e.type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
    return e;
}

std::vector<Notice> RemoveFolder(const RunRequest& r, ReadEntries& archived)
{
    return TFolderRemoval(r, archived).Go();
}

bool ReadyToDelete(const RunRequest& r, platform::TFile& in, const TRunPlan& plan, std::vector<Notice>& notices,
                   std::optional<BackupMiss>& missed)
{
    // The order matters: a changed input is neither copied nor wiped, and the backup has to exist
    // before the zeros destroy what it copies.
    if (InputChanged(in, plan)) {
        notices.push_back(MakeNotice(Notice::Kind::InputChanged, r.input));
        return false;
    }
    // A copy that failed because the input is gone is no reason to keep it.
    missed = Backup(r);
    // When the input is gone the run goes on and may return true with missed still set, so missed
    // alone does not mean that the input stays.
    if (missed && platform::FileExists(r.input, r.directory)) {
        Notice notice = MakeNotice(Notice::Kind::BackupNotMade, r.input);
        notice.problem = missed->problem;
        notice.problemFile = missed->file;
        notices.push_back(notice);
        return false;
    }
    // Unlike in FinishEncode, an error here is thrown on to the caller.
    if (r.security) chores::WipeFile(in);
    return true;
}

std::optional<Notice> DeleteInput(const RunRequest& r, platform::TFile& in)
{
    // Read before the next statement empties in; the caller's file is closed to it afterwards,
    // whether or not the removal succeeds.
    const platform::TFile::Identity id = in.Id();
    in = platform::TFile();
    const int err = platform::RemoveEntry(r.input, id, r.directory);
    if (err == 0) return std::nullopt;
    Notice notice = MakeNotice(Notice::Kind::InputNotDeleted, r.input);
    // -1 marks a refusal that has no errno behind it.
    notice.cause.error = err < 0 ? -1 : ioerr::FromErrno(err);
    notice.cause.file = r.input;
    notice.wiped = r.security;
    return notice;
}

bool InputGone(const RunRequest& r, const TRunPlan& plan)
{
    platform::TFile::Stamp now;
    // An all-zero identity stands for an input not opened yet, when only the name's existence can
    // be tested. Otherwise a new file renamed over the input counts as gone, while the same file
    // rewritten in place does not.
    const bool opened = !(plan.input.id == platform::TFile::Identity{});
    return !platform::EntryStatus(r.input, &now, nullptr, r.directory) || (opened && !(now.id == plan.input.id));
}

}  // namespace veilbox::detail

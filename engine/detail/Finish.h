#pragma once
// What a run does around its writer, once for both formats: the backup, the
// output sealed and given its name, and the input checked, wiped and
// deleted, each saying through notices what it could not do. Not part of
// the component's interface.
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Run.h"
#include "engine/detail/Checks.h"
#include "engine/detail/Stop.h"
#include "platform/FileIO.h"

class TRunProgress;

namespace veilbox::detail {

// The backup copy of the input; nothing when made or not asked for, else
// the problem (and the file it concerns).
struct BackupMiss {
    BackupProblem problem = BackupProblem::Unknown;
    std::string file;
};
std::optional<BackupMiss> Backup(const RunRequest& r);

// Seals the complete output (flushed, with mode and the input's group) and,
// unless a cancel came in meanwhile, gives it its name: the name free at the
// start, or the file the user agreed to replace.
Stopped Publish(const RunRequest& r, platform::TPendingFile& out, unsigned mode, unsigned gid, const TRunPlan& plan,
                const TRunProgress& progress);

// Whether the user can open the age file an encode or upgrade writes: a
// passphrase, or one of the user's identities among its recipients.
// Recipients alone may all be other people's, so the input is kept, with a
// notice.
std::optional<Notice> KeptForOthers(const RunRequest& r);

// The end of an encode whose output took its name: the input is checked,
// wiped when asked, and deleted. The notices of what was not done.
std::vector<Notice> FinishEncode(const RunRequest& r, platform::TFile& in, const TRunPlan& plan);

// An entry of a locked folder as the archive read it: what tells later
// whether its name still refers to it, unchanged. Kept for every entry, so
// a third of a stat's size.
struct ReadEntry {
    std::string name;  // as in the archive, folders with a trailing "/"
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::int32_t mtimeNsec = 0;
    std::uint32_t type = 0;  // st_mode & S_IFMT

    static ReadEntry Of(const std::string& name, const struct stat& st);
};
// In blocks: a growing vector would copy them all, and hold twice as many.
using ReadEntries = std::deque<ReadEntry>;

// The end of a folder's lock whose age file took its name: the folder is
// removed bottom-up, never through a link, and only what the archive read
// (archived: each entry as it was then, sorted here by name); each file
// wiped first when asked. Whatever appeared or changed since, or has other
// names, stays with the folders above it, said in a notice.
std::vector<Notice> RemoveFolder(const RunRequest& r, ReadEntries& archived);

// After a decode's output has its name: the backup of the locked input and
// its zero overwrite. False, with a notice (and the backup's problem in
// missed), when the input is to stay. Throws the file layer's errors.
bool ReadyToDelete(const RunRequest& r, platform::TFile& in, const TRunPlan& plan, std::vector<Notice>& notices,
                   std::optional<BackupMiss>& missed);

// Deletes the input when it is still the file that the run read; a notice
// says why when it cannot.
std::optional<Notice> DeleteInput(const RunRequest& r, platform::TFile& in);

// At the end of a run that keeps its input: whether the input's name no
// longer refers to the file the run read (or, before the run opened it, to
// any file).
bool InputGone(const RunRequest& r, const TRunPlan& plan);

}  // namespace veilbox::detail

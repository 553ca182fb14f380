// The refusals a run makes before any work, and the input it sniffs once.
#include "engine/detail/Checks.h"

#include <string>
#include <utility>

#include "age/Age.h"
#include "engine/detail/Chores.h"
#include "engine/detail/StrongIo.h"
#include "platform/FileIO.h"

namespace veilbox::detail {
namespace {

// What an entry that is not a regular file is; false for a regular file
// and for a name that is missing or a directory, which the probe deals
// with.
bool Odd(platform::EntryKind kind)
{
    switch (kind) {
    case platform::EntryKind::SymbolicLink:
    case platform::EntryKind::Device:
    case platform::EntryKind::Fifo:
    case platform::EntryKind::Socket:
    case platform::EntryKind::Other: return true;
    default: return false;
    }
}

// Only regular files are read, replaced or deleted: a link's own target
// would keep the plain text, a device or a pipe never ends or never keeps
// what is written to it.
Stopped CheckInput(const RunRequest& r)
{
    platform::TFile::Stamp inStamp;
    platform::EntryKind inKind = platform::EntryKind::Missing;
    platform::EntryStatus(r.input, &inStamp, &inKind, r.directory);
    // A folder's lock reads the directory itself, never a link to one.
    if (r.folder && r.action == Action::Encode && inKind == platform::EntryKind::Directory) return std::nullopt;
    if (inKind == platform::EntryKind::Directory || Odd(inKind)) {
        Stop stop = StopAt(Outcome::NotRegular, r.input);
        stop.kind = inKind;
        return stop;
    }
    // Deleting one name of a file with several leaves its contents under the
    // others.
    if (inKind == platform::EntryKind::Regular && inStamp.links > 1 && !KeepsInput(r)) {
        Stop stop = StopAt(Outcome::HasLinks, r.input);
        stop.links = inStamp.links;
        return stop;
    }
    return std::nullopt;
}

Stopped CheckOutput(const RunRequest& r, TRunPlan& plan)
{
    platform::TFile::Stamp outStamp;
    platform::EntryKind outKind = platform::EntryKind::Missing;
    platform::EntryStatus(r.output, &outStamp, &outKind, r.directory);
    // A restored folder takes the archive's one top folder's name, or else
    // this one: only the entries tell which, so the restore looks at the
    // name it takes as soon as they do, and never replaces anything.
    if (r.folder && r.action == Action::Decode) return std::nullopt;
    if (outKind == platform::EntryKind::Directory || Odd(outKind)) {
        Stop stop = StopAt(Outcome::NotRegular, r.output, Role::Output);
        stop.kind = outKind;
        return stop;
    }
    if (outKind == platform::EntryKind::Regular) {
        if (!r.replaceOutput) return StopAt(Outcome::OutputExists, r.output, Role::Output);
        // Held, so that its identity still means this file at the end.
        const bool held = plan.heldOutput.Hold(r.output, r.directory);
        if (held) plan.output = plan.heldOutput.Id();
        if (r.agreedOutput && (!held || !(plan.heldOutput.Id() == *r.agreedOutput)))
            return StopAt(Outcome::OutputExists, r.output, Role::Output);
    }
    return std::nullopt;
}

Stopped CheckBackup(const RunRequest& r, const std::string& backupTarget)
{
    if (!r.backup) return std::nullopt;
    std::string link;
    if (chores::BackupDirUnsafe(r.directory, r.backupDir, &link)) {
        Stop stop = StopAt(Outcome::BackupDirUnsafe, link, Role::Backup);
        stop.problem = BackupProblem::UnsafeDirectory;
        stop.problemFile = link;
        return stop;
    }
    if (!r.replaceBackup && platform::KindOf(backupTarget, r.directory) != platform::EntryKind::Missing)
        return StopAt(Outcome::BackupExists, backupTarget, Role::Backup);
    platform::THeldEntry existing;
    if (r.agreedBackup && existing.Hold(backupTarget, r.directory) && !(existing.Id() == *r.agreedBackup))
        return StopAt(Outcome::BackupExists, backupTarget, Role::Backup);
    return std::nullopt;
}

}  // namespace

const ProbeResult& TInput::Sniff()
{
    TOpenedInput& h = *held_;
    if (h.sniffed && h.file.IsOpen()) {
        platform::TFile::Stamp named;
        platform::EntryKind kind = platform::EntryKind::Missing;
        bool same = false;
        try {
            same = platform::EntryStatus(r_.input, &named, &kind, r_.directory) && named.SameContent(h.stamp) &&
                   h.file.Status().SameContent(h.stamp);
        } catch (const EInOutError&) {
        }
        if (!same) {
            h.sniffed.reset();
            h.file = platform::TFile();
        }
    } else if (h.sniffed) {
        h.sniffed.reset();  // nothing was open: look again
    }
    if (!h.sniffed) {
        ProbeResult probe;
        if (platform::FileExists(r_.input, r_.directory)) {
            // A file that cannot be opened or read is denied to the probe,
            // as to the run.
            try {
                h.file = KeepsInput(r_) ? platform::TFile::OpenForReading(r_.input, r_.directory)
                                        : platform::TFile::OpenExisting(r_.input, r_.directory);
                h.stamp = h.file.Status();
                probe = ProbeOpen(h.file, r_.signature);
            } catch (const EInOutError&) {
                probe.state = FileStatus::Denied;
            }
            if (probe.state == FileStatus::Denied && !probe.shorterThanHead) h.file = platform::TFile();
        }
        h.sniffed = probe;
    }
    return *h.sniffed;
}

bool TInput::TakesPassphrase()
{
    if (!Sniff().strong || !held_->file.IsOpen()) return false;
    platform::TFile& file = held_->file;
    bool takes = false;
    try {
        strong::TFailure failure;
        strong::TFileSource source(file, failure);
        age::Decryptor reader(source);
        takes = reader.ReadHeader().ok() && reader.NeedsPassphrase();
        file.Seek(0);
    } catch (const EInOutError&) {
        // Unreadable: the run says so, and asks for no passphrase first.
        held_->sniffed.reset();
        held_->file = platform::TFile();
        return false;
    }
    return takes;
}

platform::TFile TInput::Take()
{
    platform::TFile& file = held_->file;
    if (file.IsOpen()) {
        file.Seek(0);
        return std::move(file);
    }
    return KeepsInput(r_) ? platform::TFile::OpenForReading(r_.input, r_.directory)
                          : platform::TFile::OpenExisting(r_.input, r_.directory);
}

bool Scratchless(const RunRequest& r, TInput& input)
{
    // An upgrade writes only its age file, with no scratch files; a decode
    // follows its input; standard input is read only as an age file.
    // A file that looks like a damaged age file is decoded as one, to be
    // refused as damaged.
    const auto ageFile = [&] { return input.Sniff().strong || input.Sniff().damagedAge; };
    const bool strong = r.action == Action::Upgrade ||
                        (r.action == Action::Encode ? r.format == Format::Strong : r.inputFd >= 0 || ageFile());
    return strong || r.outputFd >= 0;
}

Stopped Lock(const RunRequest& r, platform::TDirectoryLock& lock)
{
    return Guard(".", [](const Cause&) { return Outcome::DirectoryUnusable; }, [&]() -> Stopped {
        if (lock.TryLock(".", r.directory)) return std::nullopt;
        return StopAt(Outcome::Busy, ".");
    });
}

Stopped Allowed(const RunRequest& r, bool scratchless, TRunPlan& plan)
{
    // An age file that no reader here would open again is not written.
    const std::size_t recipients = r.strong.recipients.size();
    const bool writesAge = r.action == Action::Upgrade || (r.action == Action::Encode && r.format == Format::Strong);
    if (writesAge && recipients > age::MaxRecipients()) {
        Stop stop = StopAt(Outcome::TooManyRecipients, r.output, Role::Output);
        stop.recipients = recipients;
        return stop;
    }

    // A layered file holds one file.
    if (r.folder && r.action == Action::Encode && r.format != Format::Strong)
        return StopAt(Outcome::FolderNotStrong, r.input);
    // Nor would a folder's lock keep a promise of a backup copy.
    if (r.folder && r.action == Action::Encode && r.backup) return StopAt(Outcome::FolderBackup, r.input);

    const std::string backupTarget = r.backup ? r.BackupTarget() : std::string();
    const std::pair<Role, const std::string*> names[] = {
        {Role::Input, &r.input}, {Role::Output, &r.output}, {Role::Backup, &backupTarget}};
    for (const auto& [role, name] : names) {
        if (scratchless) break;  // a strong run has no scratch files
        for (const char* scratch : chores::kScratchFiles) {
            if (chores::SameFile(r.directory, *name, scratch)) {
                Stop stop = StopAt(Outcome::IsScratchFile, *name, role);
                stop.other = scratch;
                return stop;
            }
        }
        // In any directory: another run there writes, renames and deletes
        // files of these names.
        const std::string base = platform::BaseOf(*name);
        for (const char* scratch : chores::kScratchFiles) {
            if (role != Role::Input && !name->empty() && base == scratch) {
                Stop stop = StopAt(Outcome::BearsScratchName, *name, role);
                stop.other = scratch;
                return stop;
            }
        }
    }

    // A scratch file already here is either left by an interrupted run or a
    // file of the user's: never reuse it, never delete it.
    for (const char* scratch : chores::kScratchFiles) {
        if (scratchless) break;
        if (platform::KindOf(scratch, r.directory) != platform::EntryKind::Missing)
            return StopAt(Outcome::ScratchPresent, scratch);
    }

    // A descriptor stands for standard input or output: no name to check.
    if (r.inputFd >= 0 || r.outputFd >= 0) {
        if (r.inputFd < 0)
            if (Stopped s = CheckInput(r)) return s;
        if (r.outputFd < 0)
            if (Stopped s = CheckOutput(r, plan)) return s;
        return CheckBackup(r, backupTarget);
    }

    if (chores::SameFile(r.directory, r.input, r.output)) return StopAt(Outcome::OutputIsInput, r.output, Role::Output);
    if (r.backup && chores::SameFile(r.directory, backupTarget, r.output))
        return StopAt(Outcome::BackupIsOutput, backupTarget, Role::Backup);

    if (Stopped s = CheckInput(r)) return s;
    if (Stopped s = CheckOutput(r, plan)) return s;
    return CheckBackup(r, backupTarget);
}

Stopped InputReady(const RunRequest& r, TInput& input, RunResult& learnt)
{
    if (r.inputFd >= 0) return std::nullopt;  // standard input: nothing to probe
    // A folder is read as a tree, not sniffed as a file.
    if (r.folder && r.action == Action::Encode) {
        if (platform::KindOf(r.input, r.directory) == platform::EntryKind::Missing)
            return StopAt(Outcome::InputMissing, r.input);
        return std::nullopt;
    }
    const bool encoding = r.action == Action::Encode;
    const ProbeResult probe = input.Sniff();
    if (probe.state == FileStatus::Locked) {
        learnt.probedLocked = true;
        learnt.probedEnhanced = probe.enhanced;
    }
    // An age file is upgraded already.
    if (r.action == Action::Upgrade && probe.strong) return StopAt(Outcome::InputLocked, r.input);
    FileStatus state = probe.state;
    // A file too short for a head is denied to the probe, yet it opens and
    // encodes like any other.
    if (encoding && probe.shorterThanHead) state = FileStatus::Free;
    switch (state) {
    case FileStatus::Free:
        if (encoding) return std::nullopt;
        if (probe.damagedAge) {
            Stop stop = StopAt(Outcome::Damaged, r.input);
            stop.cause.text = "it looks like an age file whose first line is damaged";
            return stop;
        }
        return StopAt(Outcome::InputNotLocked, r.input);
    case FileStatus::Locked:
        if (!encoding) return std::nullopt;
        return StopAt(Outcome::InputLocked, r.input);
    case FileStatus::Denied: return StopAt(Outcome::InputDenied, r.input);
    case FileStatus::Missing: return StopAt(Outcome::InputMissing, r.input);
    }
    return std::nullopt;
}

}  // namespace veilbox::detail

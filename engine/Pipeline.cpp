// Run: a whole encode or decode through the scratch files, in the request's
// directory, with the outcome as a value.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "age/Age.h"
#include "engine/detail/Chores.h"
#include "platform/FileIO.h"
#include "platform/Information.h"
#include "Plan.h"
#include "engine/detail/Layers.h"
#include "MxCripto.h"
#include "Run.h"
#include "engine/detail/RunProgress.h"
#include "engine/detail/StrongIo.h"

namespace veilbox {
namespace {

// The two scratch files that carry the inner layers between steps.
const char* const kGhost1 = TMxCrypto::ScratchFiles[0];
const char* const kGhost2 = TMxCrypto::ScratchFiles[1];

// Thrown when the output cannot take its name.
struct EOutputRefused {
    Outcome outcome;
};

// What a run saw when it started, to hold the files to at the end.
struct TRunPlan {
    // The file at the output's name that the user agreed to replace; none
    // when the name was free.
    std::optional<platform::TFile::Identity> output;
    platform::THeldEntry heldOutput;  // keeps that identity from passing to another file
    // The input as the run opened it.
    platform::TFile::Stamp input;
};

// The last component of a name.
std::string BaseOf(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The directory part of a name; "." for a bare name.
std::string DirectoryPart(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

Cause CauseOf(const std::exception& e)
{
    Cause cause;
    cause.text = e.what();
    if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
        cause.error = io->ErrorCode;
        cause.file = io->FileName;
    }
    return cause;
}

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

Notice MakeNotice(Notice::Kind kind, const std::string& file, const Cause& cause)
{
    Notice notice;
    notice.kind = kind;
    notice.file = file;
    notice.cause = cause;
    return notice;
}

// A scratch file that this run created, exclusively and owner-only. The run
// keeps it open from writing to reading, so nothing put under its name
// meanwhile is ever read, and removes it only while the name still refers to
// the file it created.
class TScratch {
public:
    TScratch(int dir, const char* name)
        : dir_(dir), name_(name), file_(platform::TFile::CreateExclusive(name, dir)), id_(file_.Id())
    {
    }
    ~TScratch() { Remove(); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    platform::TFile& File() { return file_; }
    // Back to the start, for the next layer step to read what was written.
    void Rewind() { file_.Seek(0); }
    // Gives the file a name that nothing bears yet.
    void Rename(const char* to)
    {
        if (!platform::RenameFile(name_, to, dir_))
            throw std::runtime_error(std::string("the scratch file ") + name_ + " could not be renamed to " + to);
        name_ = to;
        file_.SetName(to);
    }
    void Remove()
    {
        if (!name_) return;
        file_ = platform::TFile();
        platform::RemoveEntry(name_, id_, dir_);
        name_ = nullptr;
    }

private:
    int dir_;
    const char* name_;
    platform::TFile file_;
    platform::TFile::Identity id_;
};

class TRunner {
public:
    explicit TRunner(const RunRequest& request)
        : r_(request), dir_(request.directory), progress_(request.progress, request.cancel)
    {
        res_.action = r_.action;
        res_.input = r_.input;
        res_.output = r_.output;
        res_.backup = r_.backup ? r_.BackupTarget() : std::string();
        res_.strong = r_.action == Action::Upgrade;
        res_.inputStream = r_.inputFd >= 0;
        res_.outputStream = r_.outputFd >= 0;
        enhanced_ = r_.enhanced;
    }

    RunResult Go();
    // The refusals Go would make before any work, with no side effect.
    RunResult Check();

private:
    // Ends the run with an outcome about file.
    bool Stop(Outcome outcome, const std::string& file, Role role = Role::Input)
    {
        res_.outcome = outcome;
        res_.file = file;
        res_.role = role;
        return false;
    }
    // Takes the directory lock; stops the run when it cannot.
    bool Lock(platform::TDirectoryLock& lock);
    // A run that never deletes or overwrites its input reads it only: it
    // takes a read-only file, or one with several names, as it is.
    bool KeepsInput() const { return r_.outputFd >= 0; }
    bool Allowed(TRunPlan& plan);
    bool CheckInput();
    bool CheckOutput(TRunPlan& plan);
    bool CheckBackup(const std::string& backupTarget);
    void Encode(TRunPlan& plan);
    void Decode(TRunPlan& plan);
    // The end of an encode whose output took its name: the input is checked,
    // wiped when asked, and deleted.
    void FinishEncode(platform::TFile& in, const TRunPlan& plan);

    // Strong runs: an age file written or read in one pass, straight into
    // the output's pending file. No scratch files, so no directory lock.
    RunResult GoStrong();
    void StrongEncode(TRunPlan& plan);
    void StrongDecode(TRunPlan& plan);
    // A layered file into an age file: the layers are stripped in memory,
    // and the plain bytes go straight into the age writer.
    void Upgrade(TRunPlan& plan);
    // Streams the input into the output (through the age writer or reader)
    // and commits the output; returns the outcome that stops the run, or
    // Done.
    Outcome StrongPass(platform::TFile* in, const TRunPlan& plan);
    Outcome StrongFailure(const age::Status& status);
    // What the age writer is given: the recipients and the recipient of
    // each of the user's identities, else the passphrase.
    // Fails only when an identity cannot give its recipients.
    age::Status WriterSettings(age::EncryptOptions& options) const
    {
        options.armor = r_.strong.armor;
        options.recipients = r_.strong.recipients;
        // The user's own identities: the file is locked for the recipients
        // of each as well (once each), so that the user can open it.
        for (const age::IdentityPtr& id : r_.strong.identities) {
            std::vector<age::RecipientPtr> own;
            if (age::Status s = id->Recipients(own); !s.ok()) return s;
            for (age::RecipientPtr& r : own) {
                const auto same = [&](const age::RecipientPtr& o) { return o->Encode() == r->Encode(); };
                if (std::none_of(options.recipients.begin(), options.recipients.end(), same))
                    options.recipients.push_back(std::move(r));
            }
        }
        if (options.recipients.empty())
            options.recipients = {std::make_shared<age::ScryptRecipient>(Passphrase(), r_.strong.workFactor)};
        return age::Status::Ok();
    }
    age::SecretBytes Passphrase() const
    {
        // An upgrade's keys open the layers: never its age file.
        if (!r_.strong.passphrase.empty() || r_.action == Action::Upgrade) return r_.strong.passphrase;
        age::SecretBytes p = age::SecretFrom(r_.key1);
        p.insert(p.end(), r_.key2.begin(), r_.key2.end());
        return p;
    }
    // Whether the user can open the age file an encode or upgrade writes: a
    // passphrase, or one of the user's identities among its recipients.
    // Recipients alone may all be other people's.
    bool UserCanOpen() const { return r_.strong.recipients.empty() || !r_.strong.identities.empty(); }
    // True, with a notice, when the input of a strong encode or upgrade is
    // kept because the user might not open the output.
    bool KeptForOthers()
    {
        if (r_.action == Action::Decode || UserCanOpen()) return false;
        res_.notices.push_back(MakeNotice(Notice::Kind::KeptForOthers, r_.input, Cause()));
        return true;
    }
    bool RunLayers(platform::TFile& in, const std::string& firstKey, const std::string& lastKey, bool decoding,
                   const TRunPlan& plan);
    // What the input is, from the file opened once; opened and sniffed
    // again only when its name no longer names that file (or named none).
    const ProbeResult& Sniff();
    ProbeResult ProbeInput();
    // The input sniffed, open at its start, for the run to read.
    platform::TFile TakeInput();
    // Whether the action can take the input as the probe sees it; stops the
    // run when not.
    bool InputReady();
    // The backup copy of the input; true when made or not asked for.
    bool Backup()
    {
        return !r_.backup || chores::MakeBackup(dir_, r_.input, r_.backupDir, r_.backupName, r_.replaceBackup,
                                                r_.agreedBackup ? &*r_.agreedBackup : nullptr,
                                                &res_.problem, &res_.problemFile);
    }
    bool InputChanged(platform::TFile& in, const TRunPlan& plan);
    // Notes whether the input is gone, at the end of a run that keeps it.
    void LookAtInput(const TRunPlan& plan);
    void DeleteInput(platform::TFile& in);
    // After a decode's output has its name: the backup of the locked input and
    // its zero overwrite. False, with a notice, when the input is to stay.
    bool ReadyToDelete(platform::TFile& in, const TRunPlan& plan);
    // Runs work, which returns false once it has stopped the run itself. A
    // failure it throws stops the run with the input kept, and what was
    // noted so far no longer holds; in a layered decode, an input shorter
    // than its layers claim is damaged. True when work went through.
    template <typename Work>
    bool Guarded(bool layeredDecode, Work work);
    // A decode around its writing step: write (which opens the input) ends
    // with the output under its name, or returns false once it has stopped
    // the run. Then the input is made ready and deleted when deletable.
    template <typename Write>
    void DecodeGuarded(platform::TFile& in, const TRunPlan& plan, bool layered, bool deletable, Write write);
    // A strong run's writing step: opens the input unless it is a
    // descriptor, and makes the pass; false once it has stopped the run.
    bool StrongWrite(platform::TFile& in, TRunPlan& plan);
    const std::string& OwnerField()
    {
        if (!res_.ownerWritten) {
            res_.owner = r_.owner;
            ownerField_ = layers::OwnerField(res_.owner);
            res_.ownerWritten = true;
        }
        return ownerField_;
    }

    // What a failure of the layer work was.
    Outcome FailureOutcome(const Cause& cause, bool decoding) const
    {
        if (decoding && cause.error == ioerr::ReadBeyondEnd) return Outcome::Damaged;
        if (cause.error == ioerr::AccessDenied && !r_.output.empty() && cause.file == r_.output)
            return Outcome::OutputReadOnly;
        return Outcome::IoFailed;
    }

    const RunRequest& r_;
    const int dir_;
    TRunProgress progress_;
    RunResult res_;
    bool enhanced_;
    bool scratchless_ = false;
    // The input, opened once: its head is sniffed from this open file and
    // the run reads it from there (for reading only by a run that keeps it).
    platform::TFile input_;
    platform::TFile::Stamp sniffedStamp_;
    std::optional<ProbeResult> sniffed_;
    std::string ownerField_;
};

RunResult TRunner::Go()
{
    // The age file of an upgrade needs a key of its own: the layers'
    // passwords never become its passphrase.
    if (r_.action == Action::Upgrade && r_.strong.passphrase.empty() && r_.strong.recipients.empty() &&
        r_.strong.identities.empty()) {
        Stop(Outcome::NoNewKey, r_.input);
        return res_;
    }

    // An upgrade writes only its age file, with no scratch files; a decode
    // follows its input; standard input is read only as an age file.
    const bool strong = r_.action == Action::Upgrade ||
                        (r_.action == Action::Encode ? r_.format == Format::Strong
                                                     : r_.inputFd >= 0 || Sniff().strong);
    if (strong || r_.outputFd >= 0) return GoStrong();

    // The scratch names are fixed: one run at a time in a directory. The
    // lock goes with the process, so a killed run never leaves it held.
    platform::TDirectoryLock lock;
    if (!Lock(lock)) return res_;

    // Temporary files of killed runs, here and where this run writes.
    platform::RemoveStalePartials(".", dir_);
    platform::RemoveStalePartials(DirectoryPart(r_.output), dir_);
    if (r_.backup) platform::RemoveStalePartials(DirectoryPart(r_.BackupTarget()), dir_);

    TRunPlan plan;
    if (!Allowed(plan)) return res_;
    if (r_.action == Action::Encode)
        Encode(plan);
    else
        Decode(plan);
    LookAtInput(plan);
    return res_;
}

bool TRunner::Lock(platform::TDirectoryLock& lock)
{
    try {
        if (lock.TryLock(".", dir_)) return true;
        return Stop(Outcome::Busy, ".");
    } catch (const EInOutError& e) {
        Stop(Outcome::DirectoryUnusable, ".");
        res_.cause = CauseOf(e);
        res_.error = e.ErrorCode;
        return false;
    }
}

// Only what can be told from the names and the files as they are now: no
// stale files removed, no backup made. The directory lock is taken for the
// moment of the check only: the scratch files of a run under way are that
// run's, not files left behind.
RunResult TRunner::Check()
{
    const bool strong = r_.action == Action::Upgrade ||
                        (r_.action == Action::Encode ? r_.format == Format::Strong
                                                     : r_.inputFd >= 0 || Sniff().strong);
    if (strong || r_.outputFd >= 0) {
        res_.strong = true;
        scratchless_ = true;
    }
    platform::TDirectoryLock lock;
    if (!scratchless_ && !Lock(lock)) return res_;
    TRunPlan plan;
    if (Allowed(plan)) InputReady();
    return res_;
}

// Refuses, before any file is touched, names that would let a run wrap,
// replace or delete a file that is not its own, and notes the output file
// that the user agreed to replace.
bool TRunner::Allowed(TRunPlan& plan)
{
    // An age file that no reader here would open again is not written.
    const std::size_t recipients = r_.strong.recipients.size();
    const bool writesAge = r_.action == Action::Upgrade || (r_.action == Action::Encode && r_.format == Format::Strong);
    if (writesAge && recipients > age::MaxRecipients()) {
        res_.recipients = recipients;
        return Stop(Outcome::TooManyRecipients, r_.output, Role::Output);
    }

    const std::string backupTarget = r_.backup ? r_.BackupTarget() : std::string();
    const std::pair<Role, const std::string*> names[] = {
        {Role::Input, &r_.input}, {Role::Output, &r_.output}, {Role::Backup, &backupTarget}};
    for (const auto& [role, name] : names) {
        if (scratchless_) break;  // a strong run has no scratch files
        for (const char* scratch : TMxCrypto::ScratchFiles) {
            if (chores::SameFile(dir_, *name, scratch)) {
                res_.other = scratch;
                return Stop(Outcome::IsScratchFile, *name, role);
            }
        }
        // In any directory: another run there writes, renames and deletes
        // files of these names.
        const std::string base = BaseOf(*name);
        for (const char* scratch : TMxCrypto::ScratchFiles) {
            if (role != Role::Input && !name->empty() && base == scratch) {
                res_.other = scratch;
                return Stop(Outcome::BearsScratchName, *name, role);
            }
        }
    }

    // A scratch file already here is either left by an interrupted run or a
    // file of the user's: never reuse it, never delete it.
    for (const char* scratch : TMxCrypto::ScratchFiles) {
        if (scratchless_) break;
        if (platform::KindOf(scratch, dir_) != platform::EntryKind::Missing)
            return Stop(Outcome::ScratchPresent, scratch);
    }

    // A descriptor stands for standard input or output: no name to check.
    if (r_.inputFd >= 0 || r_.outputFd >= 0) {
        if (r_.inputFd < 0 && !CheckInput()) return false;
        if (r_.outputFd < 0 && !CheckOutput(plan)) return false;
        return CheckBackup(backupTarget);
    }

    if (chores::SameFile(dir_, r_.input, r_.output)) return Stop(Outcome::OutputIsInput, r_.output, Role::Output);
    if (r_.backup && chores::SameFile(dir_, backupTarget, r_.output))
        return Stop(Outcome::BackupIsOutput, backupTarget, Role::Backup);

    return CheckInput() && CheckOutput(plan) && CheckBackup(backupTarget);
}

// Only regular files are read, replaced or deleted: a link's own target
// would keep the plain text, a device or a pipe never ends or never keeps
// what is written to it.
bool TRunner::CheckInput()
{
    platform::TFile::Stamp inStamp;
    platform::EntryKind inKind = platform::EntryKind::Missing;
    platform::EntryStatus(r_.input, &inStamp, &inKind, dir_);
    if (inKind == platform::EntryKind::Directory || Odd(inKind)) {
        res_.kind = inKind;
        return Stop(Outcome::NotRegular, r_.input);
    }
    // Deleting one name of a file with several leaves its contents under the
    // others.
    if (inKind == platform::EntryKind::Regular && inStamp.links > 1 && !KeepsInput()) {
        res_.links = inStamp.links;
        return Stop(Outcome::HasLinks, r_.input);
    }
    return true;
}

bool TRunner::CheckOutput(TRunPlan& plan)
{
    platform::TFile::Stamp outStamp;
    platform::EntryKind outKind = platform::EntryKind::Missing;
    platform::EntryStatus(r_.output, &outStamp, &outKind, dir_);
    if (outKind == platform::EntryKind::Directory || Odd(outKind)) {
        res_.kind = outKind;
        return Stop(Outcome::NotRegular, r_.output, Role::Output);
    }
    if (outKind == platform::EntryKind::Regular) {
        if (!r_.replaceOutput) return Stop(Outcome::OutputExists, r_.output, Role::Output);
        // Held, so that its identity still means this file at the end.
        const bool held = plan.heldOutput.Hold(r_.output, dir_);
        if (held) plan.output = plan.heldOutput.Id();
        if (r_.agreedOutput && (!held || !(plan.heldOutput.Id() == *r_.agreedOutput)))
            return Stop(Outcome::OutputExists, r_.output, Role::Output);
    }
    return true;
}

bool TRunner::CheckBackup(const std::string& backupTarget)
{
    if (r_.backup) {
        std::string link;
        if (chores::BackupDirUnsafe(dir_, r_.backupDir, &link)) {
            res_.problem = BackupProblem::UnsafeDirectory;
            res_.problemFile = link;
            return Stop(Outcome::BackupDirUnsafe, link, Role::Backup);
        }
        if (!r_.replaceBackup && platform::KindOf(backupTarget, dir_) != platform::EntryKind::Missing)
            return Stop(Outcome::BackupExists, backupTarget, Role::Backup);
        platform::THeldEntry existing;
        if (r_.agreedBackup && existing.Hold(backupTarget, dir_) && !(existing.Id() == *r_.agreedBackup))
            return Stop(Outcome::BackupExists, backupTarget, Role::Backup);
    }
    return true;
}

const ProbeResult& TRunner::Sniff()
{
    if (sniffed_ && input_.IsOpen()) {
        platform::TFile::Stamp named;
        platform::EntryKind kind = platform::EntryKind::Missing;
        bool same = false;
        try {
            same = platform::EntryStatus(r_.input, &named, &kind, dir_) && named.SameContent(sniffedStamp_) &&
                   input_.Status().SameContent(sniffedStamp_);
        } catch (const EInOutError&) {
        }
        if (!same) {
            sniffed_.reset();
            input_ = platform::TFile();
        }
    } else if (sniffed_) {
        sniffed_.reset();  // nothing was open: look again
    }
    if (!sniffed_) {
        ProbeResult probe;
        if (platform::FileExists(r_.input, dir_)) {
            try {
                input_ = KeepsInput() ? platform::TFile::OpenForReading(r_.input, dir_)
                                      : platform::TFile::OpenExisting(r_.input, dir_);
                sniffedStamp_ = input_.Status();
                probe = ProbeOpen(input_, r_.signature);
            } catch (const EInOutError&) {
                probe.state = FileStatus::Denied;
            }
            if (probe.state == FileStatus::Denied && !probe.shorterThanHead) input_ = platform::TFile();
        }
        sniffed_ = probe;
    }
    return *sniffed_;
}

ProbeResult TRunner::ProbeInput()
{
    const ProbeResult probe = Sniff();
    if (probe.state == FileStatus::Locked) {
        res_.probedLocked = true;
        res_.probedEnhanced = probe.enhanced;
    }
    return probe;
}

platform::TFile TRunner::TakeInput()
{
    if (input_.IsOpen()) {
        input_.Seek(0);
        return std::move(input_);
    }
    return KeepsInput() ? platform::TFile::OpenForReading(r_.input, dir_)
                        : platform::TFile::OpenExisting(r_.input, dir_);
}

bool TRunner::InputReady()
{
    if (r_.inputFd >= 0) return true;  // standard input: nothing to probe
    const bool encoding = r_.action == Action::Encode;
    // An age file is upgraded already.
    const ProbeResult probe = ProbeInput();
    if (r_.action == Action::Upgrade && probe.strong) return Stop(Outcome::InputLocked, r_.input);
    FileStatus state = probe.state;
    // A file too short for a head is denied to the probe, yet it opens and
    // encodes like any other.
    if (encoding && probe.shorterThanHead) state = FileStatus::Free;
    switch (state) {
    case FileStatus::Free: return encoding || Stop(Outcome::InputNotLocked, r_.input);
    case FileStatus::Locked: return !encoding || Stop(Outcome::InputLocked, r_.input);
    case FileStatus::Denied: return Stop(Outcome::InputDenied, r_.input);
    case FileStatus::Missing: return Stop(Outcome::InputMissing, r_.input);
    }
    return true;
}

// The layer steps of one run, from the open input through "Ghost1" (and
// "Ghost2" in enhanced mode) into the output, under the keys in the order the
// steps use them. Returns false when a decode's key check fails; what the run
// wrote is gone by then.
bool TRunner::RunLayers(platform::TFile& in, const std::string& firstKey, const std::string& lastKey, bool decoding,
                        const TRunPlan& plan)
{
    constexpr std::uint64_t kHeaderSize = TMxCrypto::HeaderSize;
    // Every step reads its source whole: the input, then each result in turn,
    // one header longer (encode) or shorter (decode) than its source.
    std::uint64_t total = 0;
    std::uint64_t source = in.Size();
    for (int step = 0; step < (enhanced_ ? 3 : 2); ++step) {
        total += source;
        source = decoding ? (source > kHeaderSize ? source - kHeaderSize : 0) : source + kHeaderSize;
    }
    progress_.Start(total);

    const std::string head = r_.signature.substr(0, TMxCrypto::SignatureLength) + (enhanced_ ? 'N' : 'D');
    // An encode has no key to check; a decode checks each layer's key before
    // it writes anything of that layer.
    auto keyFits = [&](platform::TFile& from, const std::string& key) {
        return !decoding || layers::ReadHead(from, key, &progress_);
    };
    auto step = [&](platform::TFile& from, platform::TFile& to, const std::string& key, bool last) {
        if (decoding)
            layers::StripBody(from, to, key, &progress_, last);
        else
            layers::Write(from, to, key, head, OwnerField(), &progress_, last);
    };

    if (!keyFits(in, firstKey)) return false;
    TScratch first(dir_, kGhost1);
    step(in, first.File(), firstKey, false);
    std::optional<TScratch> second;
    TScratch* inner = &first;
    if (enhanced_) {
        first.Rewind();
        if (!keyFits(first.File(), r_.middleKey)) return false;
        second.emplace(dir_, kGhost2);
        step(first.File(), second->File(), r_.middleKey, false);
        first.Remove();
        inner = &*second;
    } else {
        first.Rename(kGhost2);
    }

    inner->Rewind();
    if (!keyFits(inner->File(), lastKey)) return false;
    platform::TPendingFile out(r_.output, dir_);
    step(inner->File(), out.File(), lastKey, true);
    progress_.Finish();
    // Complete, flushed, with the input's group and permission bits: only
    // now does it take its name, unless a cancel came in meanwhile.
    out.Seal(in.Mode(), plan.input.gid);
    if (progress_.CancelRequested()) throw ECancelled{};
    switch (out.Publish(plan.output ? &*plan.output : nullptr)) {
    case platform::TPendingFile::Publication::Done: break;
    case platform::TPendingFile::Publication::NameTaken: throw EOutputRefused{Outcome::OutputNameTaken};
    case platform::TPendingFile::Publication::NameChanged: throw EOutputRefused{Outcome::OutputNameChanged};
    }
    inner->Remove();
    return true;
}

// True, with a notice, when the input is no longer what the run read.
bool TRunner::InputChanged(platform::TFile& in, const TRunPlan& plan)
{
    if (in.Status().SameContent(plan.input)) return false;
    res_.notices.push_back(MakeNotice(Notice::Kind::InputChanged, r_.input, Cause()));
    return true;
}

// Another run on the same input (or any program) may have deleted it after
// this run read it: what the texts say of the input is checked against its
// name first. Before the run opened it, any file there counts.
void TRunner::LookAtInput(const TRunPlan& plan)
{
    if (r_.inputFd >= 0 || res_.Complete()) return;
    platform::TFile::Stamp now;
    const bool opened = !(plan.input.id == platform::TFile::Identity{});
    res_.inputGone = !platform::EntryStatus(r_.input, &now, nullptr, dir_) || (opened && !(now.id == plan.input.id));
}

// Deletes the input at the end of a run, when it is still the file that the
// run read; a notice says why when it cannot.
void TRunner::DeleteInput(platform::TFile& in)
{
    const platform::TFile::Identity id = in.Id();
    in = platform::TFile();
    const int err = platform::RemoveEntry(r_.input, id, dir_);
    if (err == 0) return;
    Notice notice = MakeNotice(Notice::Kind::InputNotDeleted, r_.input, Cause());
    notice.cause.error = err < 0 ? -1 : ioerr::FromErrno(err);
    notice.cause.file = r_.input;
    notice.wiped = r_.security;
    res_.notices.push_back(notice);
}

void TRunner::Encode(TRunPlan& plan)
{
    // A copy that failed because there is no input is told as a missing
    // input below.
    if (!Backup() && platform::FileExists(r_.input, dir_)) {
        Stop(Outcome::BackupFailed, r_.input);
        return;
    }

    if (!InputReady()) return;

    platform::TFile in;
    const bool written = Guarded(false, [&] {
        in = TakeInput();
        plan.input = in.Status();
        RunLayers(in, r_.key1, r_.key2, false, plan);
        return true;
    });
    if (!written) return;
    res_.outcome = Outcome::Done;
    res_.file = r_.output;
    FinishEncode(in, plan);
}

void TRunner::FinishEncode(platform::TFile& in, const TRunPlan& plan)
{
    try {
        if (InputChanged(in, plan)) return;
    } catch (const std::exception& e) {
        res_.notices.push_back(MakeNotice(Notice::Kind::InputUnchecked, r_.input, CauseOf(e)));
        return;
    }
    if (r_.security) {
        try {
            TMxCrypto::WipeFile(in);
        } catch (const std::exception& e) {
            // The output is complete, so it stays: the input may already be
            // partly zeroed.
            res_.notices.push_back(MakeNotice(Notice::Kind::WipeFailed, r_.input, CauseOf(e)));
            return;
        }
    }
    DeleteInput(in);
}

bool TRunner::ReadyToDelete(platform::TFile& in, const TRunPlan& plan)
{
    if (InputChanged(in, plan)) return false;
    if (!Backup() && platform::FileExists(r_.input, dir_)) {
        Notice notice = MakeNotice(Notice::Kind::BackupNotMade, r_.input, Cause());
        notice.problem = res_.problem;
        notice.problemFile = res_.problemFile;
        res_.notices.push_back(notice);
        return false;
    }
    if (r_.security) TMxCrypto::WipeFile(in);
    return true;
}

template <typename Work>
bool TRunner::Guarded(bool layeredDecode, Work work)
{
    try {
        return work();
    } catch (const ECancelled&) {
        Stop(Outcome::Cancelled, r_.input);
    } catch (const EOutputRefused& e) {
        Stop(e.outcome, r_.output, Role::Output);
    } catch (const std::exception& e) {
        res_.notices.clear();
        res_.cause = CauseOf(e);
        res_.error = res_.cause.error;
        // A strong file says it is damaged through its own outcomes.
        Stop(FailureOutcome(res_.cause, layeredDecode), r_.input);
    }
    return false;
}

template <typename Write>
void TRunner::DecodeGuarded(platform::TFile& in, const TRunPlan& plan, bool layered, bool deletable, Write write)
{
    const bool ready = Guarded(layered, [&] {
        if (!write()) return false;
        res_.outcome = Outcome::Done;
        res_.file = r_.output;
        return deletable && !KeptForOthers() && ReadyToDelete(in, plan);
    });
    if (ready) DeleteInput(in);
}

void TRunner::Decode(TRunPlan& plan)
{
    if (!InputReady()) return;
    // The file's marker decides the layers.
    enhanced_ = res_.probedEnhanced;

    platform::TFile in;
    DecodeGuarded(in, plan, true, true, [&] {
        in = TakeInput();
        plan.input = in.Status();
        if (RunLayers(in, r_.key2, r_.key1, true, plan)) return true;
        Stop(Outcome::WrongKey, r_.input);
        return false;
    });
}

RunResult TRunner::GoStrong()
{
    res_.strong = true;
    scratchless_ = true;
    // Pending files of killed runs where this run writes: their names carry
    // the writer's process, so a live run's file is never taken.
    if (r_.outputFd < 0) platform::RemoveStalePartials(DirectoryPart(r_.output), dir_);
    TRunPlan plan;
    if (!Allowed(plan)) return res_;
    if (r_.action == Action::Encode)
        StrongEncode(plan);
    else if (r_.action == Action::Upgrade)
        Upgrade(plan);
    else
        StrongDecode(plan);
    LookAtInput(plan);
    return res_;
}

Outcome TRunner::StrongFailure(const age::Status& status)
{
    res_.cause.text = status.message;
    switch (status.code) {
    case age::Code::NoIdentity: return Outcome::NoIdentity;
    case age::Code::WrongPassphrase: return Outcome::WrongKey;
    case age::Code::WorkFactor: return Outcome::Unsupported;
    // Only a decode reads a header; a writer refuses to make one too long.
    case age::Code::HeaderSize: return r_.action == Action::Decode ? Outcome::Unsupported : Outcome::IoFailed;
    case age::Code::NotAge: return Outcome::InputNotLocked;
    case age::Code::Header:
    case age::Code::Armor:
    case age::Code::Payload:
    case age::Code::Truncated:
    case age::Code::TrailingData: return r_.action == Action::Decode ? Outcome::Damaged : Outcome::IoFailed;
    default: return Outcome::IoFailed;
    }
}

// One pass from the input (the open file, or the input descriptor) into the
// output (a pending file, or the output descriptor). Throws the file layer's
// errors and ECancelled; what it wrote is gone unless it returns Done.
Outcome TRunner::StrongPass(platform::TFile* in, const TRunPlan& plan)
{
    strong::TFailure failure;
    std::optional<strong::TFileSource> fileSource;
    std::optional<layers::TLayerStack> stack;
    std::optional<strong::TLayersSource> layersSource;
    std::optional<strong::TFdSource> fdSource;
    age::Source* source;
    if (in) {
        in->AdviseSequential();
        progress_.Start(in->Size());
        if (r_.action == Action::Upgrade) {
            // Every layer's key is checked before anything is written.
            std::vector<std::string> keys = {r_.key2};
            if (enhanced_) keys.push_back(r_.middleKey);
            keys.push_back(r_.key1);
            stack.emplace(*in, keys);
            if (!stack->Open(&progress_)) return Outcome::WrongKey;
            source = &layersSource.emplace(*stack, failure);
        } else {
            source = &fileSource.emplace(*in, failure);
        }
    } else {
        source = &fdSource.emplace(r_.inputFd);
        progress_.Start(0);
    }
    auto readSoFar = [&] {
        return layersSource ? layersSource->Count() : fileSource ? fileSource->Count() : fdSource->Count();
    };

    std::optional<platform::TPendingFile> pending;
    std::optional<strong::TFileSink> fileSink;
    std::optional<strong::TFdSink> fdSink;
    age::Sink* sink;
    if (r_.outputFd >= 0) {
        sink = &fdSink.emplace(r_.outputFd, res_.released);
    } else {
        pending.emplace(r_.output, dir_);
        sink = &fileSink.emplace(pending->File(), failure);
    }

    auto fail = [&](const age::Status& status) {
        // A signal that ended a wait on a descriptor cancels the run.
        if ((fdSource && fdSource->Interrupted()) || (fdSink && fdSink->Interrupted())) throw ECancelled{};
        failure.Rethrow();
        // The output descriptor's error, with its cause, as a file's.
        if (fdSink && fdSink->Error() != 0) {
            const int code = ioerr::FromErrno(fdSink->Error());
            const std::string where =
                r_.outputFd == STDOUT_FILENO ? "standard output" : "descriptor " + std::to_string(r_.outputFd);
            throw EInOutError(code, where + ": " + EInOutError::StandardText(code));
        }
        return StrongFailure(status);
    };
    std::uint64_t reported = 0;
    auto advance = [&] {
        const std::uint64_t now = readSoFar();
        progress_.Advance(now - reported);
        reported = now;
    };

    if (r_.action != Action::Decode) {
        // Anyone could open a file under an empty passphrase.
        if (r_.strong.recipients.empty() && r_.strong.identities.empty() && Passphrase().empty()) {
            res_.cause.text = "the passphrase is empty";
            return Outcome::IoFailed;
        }
        age::EncryptOptions options;
        age::Status status = WriterSettings(options);
        if (!status.ok()) return fail(status);
        age::Encryptor writer(*sink);
        status = writer.Begin(options);
        if (!status.ok()) return fail(status);
        // The plain text is read straight into the writer's buffer.
        for (;;) {
            std::size_t room = 0;
            std::uint8_t* to = writer.Room(room);
            std::size_t got = 0;
            status = source->Read(to, room, got);
            if (!status.ok()) return fail(status);
            if (got == 0) break;
            advance();
            status = writer.Commit(got);
            if (!status.ok()) return fail(status);
        }
        status = writer.Finish();
        if (!status.ok()) return fail(status);
    } else {
        age::Decryptor reader(*source);
        age::Status status = reader.ReadHeader();
        if (!status.ok()) return fail(status);
        age::DecryptOptions options;
        options.identities = r_.strong.identities;
        if (age::SecretBytes passphrase = Passphrase(); !passphrase.empty())
            options.identities.push_back(std::make_shared<age::ScryptIdentity>(std::move(passphrase)));
        status = reader.Unlock(options);
        if (!status.ok()) return fail(status);
        // The plain text is written from where it was opened; the sink may
        // still be writing from the reader when this block is left.
        struct Settle {
            age::Sink& sink;
            ~Settle() { sink.Wait(); }
        } settle{*sink};
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t got = 0;
            status = reader.ReadBatch(data, got);
            if (!status.ok()) return fail(status);
            advance();
            if (got == 0) break;
            status = sink->Write(data, got);
            if (!status.ok()) return fail(status);
        }
        status = sink->Wait();
        if (!status.ok()) return fail(status);
    }
    progress_.Finish();
    if (!pending) return Outcome::Done;

    // Complete, flushed, with the input's group and permission bits (owner
    // only for standard input): only now does it take its name.
    if (in)
        pending->Seal(in->Mode(), plan.input.gid);
    else
        pending->Seal(0600, static_cast<unsigned>(::getegid()));
    if (progress_.CancelRequested()) throw ECancelled{};
    switch (pending->Publish(plan.output ? &*plan.output : nullptr)) {
    case platform::TPendingFile::Publication::Done: break;
    case platform::TPendingFile::Publication::NameTaken: throw EOutputRefused{Outcome::OutputNameTaken};
    case platform::TPendingFile::Publication::NameChanged: throw EOutputRefused{Outcome::OutputNameChanged};
    }
    return Outcome::Done;
}

void TRunner::StrongEncode(TRunPlan& plan)
{
    const bool fromFile = r_.inputFd < 0;
    if (fromFile) {
        if (!Backup() && platform::FileExists(r_.input, dir_)) {
            Stop(Outcome::BackupFailed, r_.input);
            return;
        }
        if (!InputReady()) return;
    }

    platform::TFile in;
    if (!Guarded(false, [&] { return StrongWrite(in, plan); })) return;
    res_.outcome = Outcome::Done;
    res_.file = r_.output;
    // Standard input has nothing to delete; bytes sent to standard output
    // cannot be known to have arrived, so the input stays.
    if (fromFile && r_.outputFd < 0 && !KeptForOthers()) FinishEncode(in, plan);
}

void TRunner::StrongDecode(TRunPlan& plan)
{
    const bool fromFile = r_.inputFd < 0;
    if (fromFile && !InputReady()) return;

    platform::TFile in;
    // Standard input has nothing to delete; bytes sent to standard output
    // cannot be known to have arrived, so the input stays.
    DecodeGuarded(in, plan, false, fromFile && r_.outputFd < 0, [&] { return StrongWrite(in, plan); });
}

void TRunner::Upgrade(TRunPlan& plan)
{
    if (!InputReady()) return;
    // The file's marker decides the layers.
    enhanced_ = res_.probedEnhanced;
    platform::TFile in;
    DecodeGuarded(in, plan, true, true, [&] { return StrongWrite(in, plan); });
}

bool TRunner::StrongWrite(platform::TFile& in, TRunPlan& plan)
{
    const bool fromFile = r_.inputFd < 0;
    if (fromFile) {
        in = TakeInput();
        plan.input = in.Status();
    }
    const Outcome outcome = StrongPass(fromFile ? &in : nullptr, plan);
    if (outcome == Outcome::Done) return true;
    Stop(outcome, r_.input);
    return false;
}

}  // namespace

RunResult Run(const RunRequest& request)
{
    return TRunner(request).Go();
}

RunResult Check(const RunRequest& request)
{
    return TRunner(request).Check();
}

}  // namespace veilbox

veilbox::Choice TMxCrypto::Chosen(char action) const
{
    veilbox::Choice c;
    c.action = action == 'd' ? veilbox::Action::Decode : veilbox::Action::Encode;
    c.input = fileIn_;
    c.output = fileOut_;
    c.password1 = password1_;
    c.password2 = password2_;
    c.offset1 = offset1_;
    c.offset2 = offset2_;
    c.signature = signature_;
    c.owner = owner_;
    c.enhanced = ehnanced_;
    c.security = security_;
    c.backup = backup_;
    c.backupDir = backupDir_;
    c.backupName = backupFileName_;
    c.replaceOutput = replaceOutput_;
    c.replaceBackup = replaceBackup_;
    c.progress = progress_;
    return c;
}

veilbox::RunRequest TMxCrypto::Request(char action) const
{
    return veilbox::Plan(Chosen(action));
}

void TMxCrypto::Absorb(const veilbox::RunResult& result)
{
    if (result.probedLocked) ehnanced_ = result.probedEnhanced;
    if (result.ownerWritten) owner_ = result.owner;
}

void TMxCrypto::Execute(char action)
{
    const std::string middleKey = MakeMiddleKey();
    if (action != 'c' && action != 'd') return;
    const veilbox::RunResult result = veilbox::Run(Request(action));
    Absorb(result);
    const std::string text = veilbox::Describe(result);
    if (!text.empty()) platform::ShowInformation(text);
}

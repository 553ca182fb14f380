// Execute: a whole encode or decode through the scratch files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "FileIO.h"
#include "Information.h"
#include "MxCripto.h"
#include "Run.h"

namespace {

namespace fs = std::filesystem;

// The two scratch files that carry the inner layers between steps.
const char* const kGhost1 = TMxCrypto::ScratchFiles[0];
const char* const kGhost2 = TMxCrypto::ScratchFiles[1];

const char* const kMsgLocked = "File Locked!";
const char* const kMsgNotLocked = "File not Locked";
const char* const kMsgReadOnly = "Probably Read Only file!";
const char* const kMsgMissing = "File not exist!";
const char* const kMsgBadPassword = "Password incorrect";
const char* const kMsgInternal = "Possible Internal problem, contact Tolvane!";

void Show(const std::string& text) { platform::ShowInformation(text); }

// A name in quotes, with control characters, quotes and backslashes written
// as C-style escapes, so that a name can never forge a line of a message or
// send a terminal sequence.
std::string Quoted(const std::string& name)
{
    static const char* const kHex = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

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

// The name with "." and ".." and symbolic links resolved as far as the path
// exists, so that two spellings of one file compare equal.
fs::path Resolved(const std::string& name)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(name), ec).lexically_normal();
    if (ec) return fs::path(name).lexically_normal();
    fs::path p = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : p;
}

bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    if (a == b || Resolved(a) == Resolved(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);  // hard links and the like; false when either is missing
}

bool NamesScratchFile(const std::string& name, std::string* which)
{
    for (const char* scratch : TMxCrypto::ScratchFiles) {
        if (SameFile(name, scratch)) {
            *which = scratch;
            return true;
        }
    }
    return false;
}

// The error's text, with the file it concerns when that is known.
std::string Cause(const std::exception& e)
{
    const auto* io = dynamic_cast<const EInOutError*>(&e);
    if (io && !io->FileName.empty()) return Quoted(io->FileName) + ": " + e.what();
    return e.what();
}

// Why a decode failed, naming the input rather than a scratch file.
std::string DecodeCause(const std::exception& e, const std::string& input)
{
    const auto* io = dynamic_cast<const EInOutError*>(&e);
    if (io && io->ErrorCode == ioerr::ReadBeyondEnd)
        return "The locked file " + Quoted(input) + " is shorter than its layers claim, or damaged.";
    if (io && !io->FileName.empty()) {
        bool scratch = false;
        for (const char* s : TMxCrypto::ScratchFiles) scratch = scratch || io->FileName == s;
        if (scratch) return "While decoding " + Quoted(input) + ": " + e.what();
    }
    return Cause(e);
}

// What an entry that is not a regular file is, for a message; null for a
// regular file and for a name that is missing or a directory, which the
// probe deals with.
const char* Oddity(platform::EntryKind kind)
{
    switch (kind) {
    case platform::EntryKind::SymbolicLink: return "a symbolic link";
    case platform::EntryKind::Device: return "a device";
    case platform::EntryKind::Fifo: return "a named pipe";
    case platform::EntryKind::Socket: return "a socket";
    case platform::EntryKind::Other: return "not a regular file";
    default: return nullptr;
    }
}

bool ShorterThanHead(const std::string& name)
{
    try {
        platform::TFile file = platform::TFile::OpenExisting(name);
        const bool shorter = file.Size() < TMxCrypto::SignatureLength + 1;
        file.Close();
        return shorter;
    } catch (const EInOutError&) {
        return false;
    }
}

// A scratch file that this run created, exclusively and owner-only. The run
// keeps it open from writing to reading, so nothing put under its name
// meanwhile is ever read, and removes it only while the name still refers to
// the file it created.
class TScratch {
public:
    explicit TScratch(const char* name)
        : name_(name), file_(platform::TFile::CreateExclusive(name)), id_(file_.Id())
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
        if (!platform::RenameFile(name_, to))
            throw std::runtime_error(std::string("the scratch file ") + name_ + " could not be renamed to " + to);
        name_ = to;
        file_.SetName(to);
    }
    void Remove()
    {
        if (!name_) return;
        file_ = platform::TFile();
        platform::RemoveEntry(name_, id_);
        name_ = nullptr;
    }

private:
    const char* name_;
    platform::TFile file_;
    platform::TFile::Identity id_;
};

// Deletes the input at the end of a run, when it is still the file that the
// run read; says so, with the cause, when it cannot.
void DeleteInput(platform::TFile& in, const std::string& input, const std::string& output, const char* outputKind,
                 bool wiped)
{
    const platform::TFile::Identity id = in.Id();
    in = platform::TFile();
    const int err = platform::RemoveEntry(input, id);
    if (err == 0) return;
    const std::string cause = err < 0 ? std::string("it was moved or replaced during the run")
                                      : EInOutError::StandardText(ioerr::FromErrno(err));
    Show(std::string("The ") + outputKind + " file " + Quoted(output) + " was written, but the input file " +
         Quoted(input) + " could not be deleted (" + cause + "). It is still there" +
         (wiped ? ", overwritten with zeros." : "."));
}

std::string CancelledText(const std::string& input, const std::string& output)
{
    return "Cancelled. The input file " + Quoted(input) + " was kept as it was, and " + Quoted(output) +
           " was not written.";
}

}  // namespace

void TMxCrypto::Execute(char action)
{
    const std::string middleKey = MakeMiddleKey();
    if (action != 'c' && action != 'd') return;

    // The run that sees a cancel request consumes it, whatever the outcome.
    struct TConsumeCancel {
        ~TConsumeCancel() { TRunProgress::ClearCancel(); }
    } consumeCancel;

    // The scratch names are fixed: one run at a time in a directory. The
    // lock goes with the process, so a killed run never leaves it held.
    platform::TDirectoryLock lock;
    try {
        if (!lock.TryLock(".")) {
            Show("Another Veilbox run is using this directory. Wait until it has finished, then try again.");
            return;
        }
    } catch (const EInOutError& e) {
        Show("The current directory cannot be used (" + std::string(e.what()) + "). Nothing was done.");
        return;
    }

    // Temporary files of killed runs, here and where this run writes.
    platform::RemoveStalePartials(".");
    platform::RemoveStalePartials(DirectoryPart(fileOut_));
    if (backup_) platform::RemoveStalePartials(DirectoryPart(BackupTarget()));

    TRunPlan plan;
    if (!RunAllowed(action, plan)) return;
    if (action == 'c')
        Encode(middleKey, plan);
    else
        Decode(middleKey, plan);
}

// Refuses, before any file is touched, names that would let a run wrap,
// replace or delete a file that is not its own, and notes the output file
// that the user agreed to replace.
bool TMxCrypto::RunAllowed(char action, TRunPlan& plan) const
{
    std::string scratch;
    const std::pair<const char*, const std::string*> names[] = {
        {"input file", &fileIn_}, {"output file", &fileOut_}, {"backup file", nullptr}};
    for (const auto& [role, name] : names) {
        const std::string value = name ? *name : (backup_ ? BackupTarget() : std::string());
        if (NamesScratchFile(value, &scratch)) {
            Show(std::string("The ") + role + " " + Quoted(value) + " is the scratch file " + Quoted(scratch) +
                 " that every run writes and deletes. Choose another name.");
            return false;
        }
        // In any directory: another run there writes, renames and deletes
        // files of these names.
        const std::string base = BaseOf(value);
        for (const char* s : ScratchFiles) {
            if (name != &fileIn_ && !value.empty() && base == s) {
                Show(std::string("The ") + role + " " + Quoted(value) + " bears the name " + Quoted(s) +
                     ", which every run uses for a scratch file in its directory: another run could overwrite or "
                     "delete it. Choose another name.");
                return false;
            }
        }
    }

    // A scratch file already here is either left by an interrupted run or a
    // file of the user's: never reuse it, never delete it.
    for (const char* name : ScratchFiles) {
        if (platform::KindOf(name) != platform::EntryKind::Missing) {
            Show("A file named " + Quoted(name) +
                 " is in the current directory, maybe left by an interrupted run. Veilbox uses that name for "
                 "its scratch files: move or rename it, then try again. In a directory where you cannot rename "
                 "files, copy the input file to a directory of your own and run there.");
            return false;
        }
    }

    if (SameFile(fileIn_, fileOut_)) {
        Show("The output file " + Quoted(fileOut_) +
             " is the input file: the input is deleted after the run. Choose another output name.");
        return false;
    }
    if (backup_ && SameFile(BackupTarget(), fileOut_)) {
        Show("The backup file " + Quoted(BackupTarget()) + " is the output file. Choose another backup name.");
        return false;
    }
    // Only regular files are read, replaced or deleted: a link's own target
    // would keep the plain text, a device or a pipe never ends or never keeps
    // what is written to it.
    platform::TFile::Stamp inStamp;
    platform::EntryKind inKind = platform::EntryKind::Missing;
    platform::EntryStatus(fileIn_, &inStamp, &inKind);
    if (inKind == platform::EntryKind::Directory) {
        Show("The input file " + Quoted(fileIn_) + " is a directory. Nothing was done.");
        return false;
    }
    if (const char* odd = Oddity(inKind)) {
        const bool link = inKind == platform::EntryKind::SymbolicLink;
        Show("The input file " + Quoted(fileIn_) + " is " + odd +
             (link ? "; choose the file it points to." : ", not a regular file. Nothing was done."));
        return false;
    }
    // Deleting one name of a file with several leaves its contents under the
    // others.
    if (inKind == platform::EntryKind::Regular && inStamp.links > 1) {
        Show("The input file " + Quoted(fileIn_) + " has " + std::to_string(inStamp.links) +
             " names; the other names would keep the " + (action == 'c' ? "plain" : "locked") +
             " contents. Remove them or copy the file first.");
        return false;
    }
    platform::TFile::Stamp outStamp;
    platform::EntryKind outKind = platform::EntryKind::Missing;
    platform::EntryStatus(fileOut_, &outStamp, &outKind);
    if (const char* odd = outKind == platform::EntryKind::Directory ? "a directory" : Oddity(outKind)) {
        Show("The output file " + Quoted(fileOut_) + " is " + odd +
             "; only a regular file is replaced. Choose another name.");
        return false;
    }
    if (outKind == platform::EntryKind::Regular) {
        if (!replaceOutput_) {
            Show("The output file " + Quoted(fileOut_) +
                 " exists and replacing it was not agreed to. Nothing was done.");
            return false;
        }
        // Held, so that its identity still means this file at the end.
        if (plan.heldOutput.Hold(fileOut_)) plan.output = plan.heldOutput.Id();
    }
    if (backup_) {
        const std::string problem = BackupDirProblem();
        if (!problem.empty()) {
            Show("No backup copy can be made: " + problem + ". Nothing was done.");
            return false;
        }
        if (!replaceBackup_ && platform::KindOf(BackupTarget()) != platform::EntryKind::Missing) {
            Show("The backup file " + Quoted(BackupTarget()) +
                 " exists and replacing it was not agreed to. Nothing was done.");
            return false;
        }
    }
    return true;
}

// The layer steps of one run, from the open input through "Ghost1" (and
// "Ghost2" in enhanced mode) into File_Out, under the keys in the order the
// steps use them. Returns false when a decode's key check fails; what the run
// wrote is gone by then.
bool TMxCrypto::RunLayers(platform::TFile& in, const std::string& firstKey, const std::string& middleKey,
                          const std::string& lastKey, bool decoding, const TRunPlan& plan)
{
    // Every step reads its source whole: the input, then each result in turn,
    // one header longer (encode) or shorter (decode) than its source.
    std::uint64_t total = 0;
    std::uint64_t source = in.Size();
    for (int step = 0; step < (ehnanced_ ? 3 : 2); ++step) {
        total += source;
        source = decoding ? (source > HeaderSize ? source - HeaderSize : 0) : source + HeaderSize;
    }
    TRunProgress run(progress_, total);
    run.Start();

    // An encode has no key to check; a decode checks each layer's key before
    // it writes anything of that layer.
    auto keyFits = [&](platform::TFile& from, const std::string& key) {
        return !decoding || ReadLayerHead(from, key, &run);
    };
    auto step = [&](platform::TFile& from, platform::TFile& to, const std::string& key, bool last) {
        if (decoding)
            StripLayerBody(from, to, key, &run, last);
        else
            WriteLayer(from, to, key, &run, last);
    };

    if (!keyFits(in, firstKey)) return false;
    TScratch first(kGhost1);
    step(in, first.File(), firstKey, false);
    std::optional<TScratch> second;
    TScratch* inner = &first;
    if (ehnanced_) {
        first.Rewind();
        if (!keyFits(first.File(), middleKey)) return false;
        second.emplace(kGhost2);
        step(first.File(), second->File(), middleKey, false);
        first.Remove();
        inner = &*second;
    } else {
        first.Rename(kGhost2);
    }

    inner->Rewind();
    if (!keyFits(inner->File(), lastKey)) return false;
    platform::TPendingFile out(fileOut_);
    step(inner->File(), out.File(), lastKey, true);
    run.Finish();
    // Complete, flushed, with the input's group and permission bits: only
    // now does it take its name, unless a cancel came in meanwhile.
    out.Seal(in.Mode(), plan.input.gid);
    if (TRunProgress::CancelRequested()) throw ECancelled{};
    switch (out.Publish(plan.output ? &*plan.output : nullptr)) {
    case platform::TPendingFile::Publication::Done: break;
    case platform::TPendingFile::Publication::NameTaken:
        throw EOutputRefused{"The output file " + Quoted(fileOut_) +
                             " was not written: another file took that name during the run. The input file " +
                             Quoted(fileIn_) + " was kept."};
    case platform::TPendingFile::Publication::NameChanged:
        throw EOutputRefused{"The output file " + Quoted(fileOut_) +
                             " was not written: the file of that name was replaced or removed during the run, "
                             "and only the one there at the start was to be replaced. The input file " +
                             Quoted(fileIn_) + " was kept."};
    }
    inner->Remove();
    return true;
}

namespace {

// True, after saying so, when the input is no longer what the run read.
bool InputChanged(platform::TFile& in, const TRunPlan& plan, const std::string& input, const std::string& output,
                  const char* outputKind)
{
    if (in.Status().SameContent(plan.input)) return false;
    Show(std::string("The ") + outputKind + " file " + Quoted(output) + " was written, but the input file " +
         Quoted(input) + " changed during the run, so it was kept as it is now. Check both.");
    return true;
}

}  // namespace

void TMxCrypto::Encode(const std::string& middleKey, TRunPlan& plan)
{
    if (!BackupInput() && platform::FileExists(fileIn_)) {
        Show("The backup copy of " + Quoted(fileIn_) + " could not be made at " + Quoted(BackupTarget()) +
             (backupProblem_.empty() ? std::string() : " (" + backupProblem_ + ")") +
             ". Nothing was encoded; the input file was left as it was.");
        return;
    }

    FileState state = ProbeFile(fileIn_);
    // The probe cannot read a 6-byte head from a file of 0 to 5 bytes and
    // calls it denied; such a file opens all the same and encodes like any
    // other.
    if (state == stDenied && ShorterThanHead(fileIn_)) state = stFree;
    switch (state) {
    case stFree: break;
    case stLocked: Show(kMsgLocked); return;
    case stDenied: Show(kMsgReadOnly); return;
    case stMissing: Show(kMsgMissing); return;
    }

    platform::TFile in;
    try {
        in = platform::TFile::OpenExisting(fileIn_);
        plan.input = in.Status();
        RunLayers(in, key1_, middleKey, key2_, false, plan);
    } catch (const ECancelled&) {
        Show(CancelledText(fileIn_, fileOut_));
        return;
    } catch (const EOutputRefused& e) {
        Show(e.text);
        return;
    } catch (const std::exception& e) {
        Show("Encoding failed (" + Cause(e) + "). The input file was left as it was.");
        return;
    }

    try {
        if (InputChanged(in, plan, fileIn_, fileOut_, "encoded")) return;
    } catch (const std::exception& e) {
        Show("The encoded file " + Quoted(fileOut_) + " was written, but the input file could not be checked (" +
             Cause(e) + "). It was kept.");
        return;
    }
    if (security_) {
        try {
            WipeFile(in);
        } catch (const std::exception& e) {
            // The output is complete, so it stays: the input may already be
            // partly zeroed.
            Show("The encoded file " + Quoted(fileOut_) + " was written, but overwriting the input failed (" +
                 Cause(e) + "). The input file was not deleted and may be partly overwritten.");
            return;
        }
    }
    DeleteInput(in, fileIn_, fileOut_, "encoded", security_);
}

void TMxCrypto::Decode(const std::string& middleKey, TRunPlan& plan)
{
    // Sets Ehnanced from the file's marker, so the file decides the layers.
    switch (ProbeFile(fileIn_)) {
    case stFree: Show(kMsgNotLocked); return;
    case stLocked: break;
    case stDenied: Show(kMsgReadOnly); return;
    case stMissing: Show(kMsgMissing); return;
    }

    platform::TFile in;
    try {
        in = platform::TFile::OpenExisting(fileIn_);
        plan.input = in.Status();
        if (!RunLayers(in, key2_, middleKey, key1_, true, plan)) {
            Show(kMsgBadPassword);
            return;
        }
        if (InputChanged(in, plan, fileIn_, fileOut_, "decoded")) return;

        if (!BackupInput() && platform::FileExists(fileIn_)) {
            Show("The file was decoded into " + Quoted(fileOut_) + ", but the backup copy of " + Quoted(fileIn_) +
                 " could not be made at " + Quoted(BackupTarget()) +
                 (backupProblem_.empty() ? std::string() : " (" + backupProblem_ + ")") + ". The input file was kept.");
            return;
        }
        if (security_) WipeFile(in);
    } catch (const ECancelled&) {
        Show(CancelledText(fileIn_, fileOut_));
        return;
    } catch (const EOutputRefused& e) {
        Show(e.text);
        return;
    } catch (const std::exception& e) {
        // The fixed first line, then what went wrong, in the user's terms.
        Show(std::string(kMsgInternal) + "\n" + DecodeCause(e, fileIn_));
        return;
    }
    DeleteInput(in, fileIn_, fileOut_, "decoded", security_);
}

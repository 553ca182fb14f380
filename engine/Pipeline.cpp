// Execute: a whole encode or decode through the scratch files.
#include <atomic>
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

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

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

// What File_Out looked like before the last layer step, so that a failure
// can tell a file the step created or began to write from one it never
// reached.
struct OutputSnapshot {
    bool existed = false;
    std::uintmax_t size = 0;
    fs::file_time_type written{};
};

OutputSnapshot TakeSnapshot(const std::string& name)
{
    OutputSnapshot s;
    std::error_code ec;
    if (!fs::is_regular_file(name, ec)) return s;
    s.size = fs::file_size(name, ec);
    if (ec) return s;
    s.written = fs::last_write_time(name, ec);
    s.existed = !ec;
    return s;
}

// Removes what a failed last step left in File_Out: never a device or any
// other special file, and never a file the step did not reach.
void RemovePartialOutput(const std::string& name, const OutputSnapshot& before)
{
    std::error_code ec;
    if (name.empty() || !fs::is_regular_file(fs::symlink_status(name, ec))) return;
    if (before.existed) {
        const OutputSnapshot now = TakeSnapshot(name);
        if (now.existed && now.size == before.size && now.written == before.written) return;
    }
    platform::DeleteFile(name);
}

// The finished output reaches stable storage, name included, before the
// input may be wiped or deleted.
void FlushOutput(const std::string& name)
{
    platform::TFile file = platform::TFile::OpenExisting(name);
    file.Sync();
    file.Close();
    platform::SyncDirectoryOf(name);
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

[[noreturn]] void RenameFailed()
{
    throw std::runtime_error(std::string("the scratch file ") + kGhost1 + " could not be renamed to " + kGhost2);
}

// Set by RequestCancel, possibly from a signal handler.
std::atomic<bool> gCancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "RequestCancel must be async-signal-safe");

}  // namespace

void TMxCrypto::RequestCancel() noexcept { gCancelRequested.store(true, std::memory_order_relaxed); }

void TMxCrypto::Execute(char action)
{
    const std::string middleKey = MakeMiddleKey();
    if (action != 'c' && action != 'd') return;
    if (!RunAllowed()) return;
    if (action == 'c')
        Encode(middleKey);
    else
        Decode(middleKey);
}

// Refuses, before any file is touched, names that would let a run wrap,
// replace or delete a file that is not its own.
bool TMxCrypto::RunAllowed() const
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
    }

    // A scratch file already here is either left by an interrupted run or a
    // file of the user's: never reuse it, never delete it.
    for (const char* name : ScratchFiles) {
        std::error_code ec;
        if (fs::symlink_status(name, ec).type() != fs::file_type::not_found) {
            Show("A file named " + Quoted(name) +
                 " is in the current directory, maybe left by an interrupted run. Veilbox uses that name for "
                 "its scratch files: move or rename it, then try again.");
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
    return true;
}

void TMxCrypto::Encode(const std::string& middleKey)
{
    if (!BackupInput() && platform::FileExists(fileIn_)) {
        Show("The backup copy of " + Quoted(fileIn_) + " could not be made at " + Quoted(BackupTarget()) +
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

    std::optional<OutputSnapshot> outputBefore;  // set once the last step may write File_Out
    try {
        EncodeLayer(fileIn_, kGhost1, key1_);
        if (ehnanced_) {
            EncodeLayer(kGhost1, kGhost2, middleKey);
            platform::DeleteFile(kGhost1);
        } else if (!platform::RenameFile(kGhost1, kGhost2)) {
            RenameFailed();
        }
        outputBefore = TakeSnapshot(fileOut_);
        EncodeLayer(kGhost2, fileOut_, key2_);
        FlushOutput(fileOut_);
        outputBefore.reset();  // complete and on disk: no longer partial
        platform::DeleteFile(kGhost2);
    } catch (const std::exception& e) {
        RemoveScratchFiles();
        if (outputBefore) RemovePartialOutput(fileOut_, *outputBefore);
        Show("Encoding failed (" + std::string(e.what()) + "). The input file was left as it was.");
        return;
    }

    if (security_) {
        try {
            WipeFile(fileIn_);
        } catch (const std::exception& e) {
            // The output is complete, so it stays: the input may already be
            // partly zeroed.
            Show("The encoded file " + Quoted(fileOut_) + " was written, but overwriting the input failed (" +
                 e.what() + "). The input file was not deleted and may be partly overwritten.");
            return;
        }
    }
    platform::DeleteFile(fileIn_);
}

void TMxCrypto::Decode(const std::string& middleKey)
{
    // Sets Ehnanced from the file's marker, so the file decides the layers.
    switch (ProbeFile(fileIn_)) {
    case stFree: Show(kMsgNotLocked); return;
    case stLocked: break;
    case stDenied: Show(kMsgReadOnly); return;
    case stMissing: Show(kMsgMissing); return;
    }

    std::optional<OutputSnapshot> outputBefore;
    try {
        if (DecodeLayer(fileIn_, kGhost1, key2_) == lrBadKey) {
            Show(kMsgBadPassword);
            return;
        }
        if (ehnanced_) {
            const LayerResult r = DecodeLayer(kGhost1, kGhost2, middleKey);
            platform::DeleteFile(kGhost1);
            if (r == lrBadKey) {
                RemoveScratchFiles();
                Show(kMsgBadPassword);
                return;
            }
        } else if (!platform::RenameFile(kGhost1, kGhost2)) {
            RenameFailed();
        }
        outputBefore = TakeSnapshot(fileOut_);
        if (DecodeLayer(kGhost2, fileOut_, key1_) == lrBadKey) {
            // File_Out was not reached.
            outputBefore.reset();
            RemoveScratchFiles();
            Show(kMsgBadPassword);
            return;
        }
        FlushOutput(fileOut_);
        outputBefore.reset();
        platform::DeleteFile(kGhost2);

        if (!BackupInput() && platform::FileExists(fileIn_)) {
            Show("The file was decoded into " + Quoted(fileOut_) + ", but the backup copy of " + Quoted(fileIn_) +
                 " could not be made at " + Quoted(BackupTarget()) + ". The input file was kept.");
            return;
        }
        if (security_) WipeFile(fileIn_);
        platform::DeleteFile(fileIn_);
    } catch (const std::exception&) {
        RemoveScratchFiles();
        if (outputBefore) RemovePartialOutput(fileOut_, *outputBefore);
        Show(kMsgInternal);
    }
}

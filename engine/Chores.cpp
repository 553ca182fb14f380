// The chores around the layer work: backup copy, directory creation, zero
// overwrite and scratch-file removal.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <string>
#include <system_error>
#include <vector>

#include "FileCopy.h"
#include "FileIO.h"
#include "MxCripto.h"

const char* const TMxCrypto::ScratchFiles[TMxCrypto::ScratchFileCount] = {"Ghost1", "Ghost2", "Ghost3"};

std::string TMxCrypto::BackupTarget() const { return backupDir_ + backupFileName_; }

std::string TMxCrypto::BackupDirProblem() const
{
    std::string dir = backupDir_;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    platform::TFile::Stamp stamp;
    platform::EntryKind kind;
    // A link another user owns could be pointed anywhere between our check
    // and our write.
    if (!dir.empty() && platform::EntryStatus(dir, &stamp, &kind) && kind == platform::EntryKind::SymbolicLink &&
        stamp.uid != ::geteuid() && stamp.uid != 0)
        return "the backup directory \"" + dir + "\" is a symbolic link owned by another user";
    return std::string();
}

bool TMxCrypto::BackupInput()
{
    backupProblem_.clear();
    if (!backup_) return true;
    backupProblem_ = BackupDirProblem();
    if (!backupProblem_.empty()) return false;
    if (!platform::DirectoryExists(backupDir_)) MakeDirectories(backupDir_);
    const std::string target = BackupTarget();
    // A copy onto the input itself would leave no second copy, and the input
    // is deleted afterwards.
    std::error_code ec;
    if (std::filesystem::equivalent(fileIn_, target, ec)) return false;
    // An older file of that name is replaced only when the user agreed, and
    // only that file.
    std::optional<platform::TFile::Identity> existing;
    platform::THeldEntry held;
    if (held.Hold(target)) {
        if (!replaceBackup_) {
            backupProblem_ = "a file of that name exists";
            return false;
        }
        existing = held.Id();
    }
    switch (platform::CopyFile(fileIn_, target, existing ? &*existing : nullptr)) {
    case platform::CopyResult::Done: return true;
    case platform::CopyResult::NameTaken: backupProblem_ = "another file took that name meanwhile"; return false;
    case platform::CopyResult::Failed: break;
    }
    return false;
}

void TMxCrypto::MakeDirectories(const std::string& path)
{
    const std::string s = path + '/';
    std::string prefix;
    for (const char c : s) {
        prefix += c;
        // Failures (the directory exists, the root, no right) are expected
        // along the way; what could be created now exists.
        if (c == '/') platform::CreateDir(prefix);
    }
}

void TMxCrypto::WipeFile(const std::string& fileName)
{
    platform::TFile file = platform::TFile::OpenExisting(fileName);
    WipeFile(file);
    file.Close();
}

void TMxCrypto::WipeFile(platform::TFile& file)
{
    const std::uint64_t length = file.Size();
    // Overwrite the old bytes where they lie: truncating first would let the
    // file system put the zeros into fresh blocks and keep the old ones.
    file.Seek(0);
    const std::vector<char> zeros(BlockSize, '\0');
    std::uint64_t remaining = length;
    while (remaining > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, BlockSize));
        file.WriteExact(zeros.data(), n);
        remaining -= n;
    }
    // The caller deletes the file next; the zeros must be on disk first.
    file.Sync();
}

void TMxCrypto::RemoveScratchFiles()
{
    for (const char* name : ScratchFiles) {
        if (platform::FileExists(name)) platform::DeleteFile(name);
    }
}

// The chores around the layer work: backup copy, directory creation, zero
// overwrite and scratch-file removal.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FileCopy.h"
#include "FileIO.h"
#include "MxCripto.h"

const char* const TMxCrypto::ScratchFiles[TMxCrypto::ScratchFileCount] = {"Ghost1", "Ghost2", "Ghost3"};

std::string TMxCrypto::BackupTarget() const { return backupDir_ + backupFileName_; }

bool TMxCrypto::BackupInput()
{
    if (!backup_) return true;
    if (!platform::DirectoryExists(backupDir_)) MakeDirectories(backupDir_);
    const std::string target = BackupTarget();
    // A copy onto the input itself would leave no second copy, and the input
    // is deleted afterwards.
    std::error_code ec;
    if (std::filesystem::equivalent(fileIn_, target, ec)) return false;
    return platform::CopyFile(fileIn_, target);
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

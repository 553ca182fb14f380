// The chores around the layer work in a run's directory: backup copy,
// directory creation, zero overwrite, the scratch files' names.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <system_error>
#include <vector>

#include "platform/FileCopy.h"
#include "platform/FileIO.h"
#include "engine/detail/Chores.h"
#include "engine/layered/Format.h"

namespace {

namespace fs = std::filesystem;

// The name with "." and ".." and symbolic links resolved as far as the path
// exists, so that two spellings of one file compare equal.
fs::path Resolved(const std::string& base, const std::string& name)
{
    fs::path p(name);
    if (p.is_relative() && !base.empty()) p = fs::path(base) / p;
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec).lexically_normal();
    if (ec) return p.lexically_normal();
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute : resolved;
}

}  // namespace

bool chores::SameFile(int dir, const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const std::string base = platform::DirectoryPath(dir);
    if (Resolved(base, a) == Resolved(base, b)) return true;
    // Hard links and the like; false when either is missing.
    struct stat sa {}, sb {};
    return ::fstatat(dir, a.c_str(), &sa, 0) == 0 && ::fstatat(dir, b.c_str(), &sb, 0) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool chores::BackupDirUnsafe(int dir, const std::string& backupDir, std::string* linkName)
{
    std::string name = backupDir;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    platform::TFile::Stamp stamp;
    platform::EntryKind kind;
    if (!name.empty() && platform::EntryStatus(name, &stamp, &kind, dir) &&
        kind == platform::EntryKind::SymbolicLink && stamp.uid != ::geteuid() && stamp.uid != 0) {
        *linkName = name;
        return true;
    }
    return false;
}

bool chores::MakeBackup(int dir, const std::string& input, const std::string& backupDir, const std::string& backupName,
                        bool replace, const platform::TFile::Identity* agreed, veilbox::BackupProblem* problem,
                        std::string* problemFile)
{
    using veilbox::BackupProblem;
    *problem = BackupProblem::Unknown;
    if (BackupDirUnsafe(dir, backupDir, problemFile)) {
        *problem = BackupProblem::UnsafeDirectory;
        return false;
    }
    if (!platform::DirectoryExists(backupDir, dir)) MakeDirectories(dir, backupDir);
    const std::string target = backupDir + backupName;
    // A copy onto the input itself would leave no second copy, and the input
    // is deleted afterwards.
    struct stat si {}, st {};
    if (::fstatat(dir, input.c_str(), &si, 0) == 0 && ::fstatat(dir, target.c_str(), &st, 0) == 0 &&
        si.st_dev == st.st_dev && si.st_ino == st.st_ino) {
        *problem = BackupProblem::SameAsInput;
        return false;
    }
    // An older file of that name is replaced only when the user agreed, and
    // only that file.
    std::optional<platform::TFile::Identity> existing;
    platform::THeldEntry held;
    if (held.Hold(target, dir)) {
        // Agreed for one file only (agreed set): another there is not it.
        if (!replace || (agreed && !(held.Id() == *agreed))) {
            *problem = BackupProblem::NameExists;
            return false;
        }
        existing = held.Id();
    }
    switch (platform::CopyFile(input, target, existing ? &*existing : nullptr, dir)) {
    case platform::CopyResult::Done: return true;
    case platform::CopyResult::NameTaken: *problem = BackupProblem::NameTaken; return false;
    case platform::CopyResult::Failed: break;
    }
    return false;
}

void chores::MakeDirectories(int dir, const std::string& path)
{
    const std::string s = path + '/';
    std::string prefix;
    for (const char c : s) {
        prefix += c;
        // Failures (the directory exists, the root, no right) are expected
        // along the way; what could be created now exists.
        if (c == '/') platform::CreateDir(prefix, dir);
    }
}

void chores::WipeFile(platform::TFile& file)
{
    const std::uint64_t length = file.Size();
    // Overwrite the old bytes where they lie: truncating first would let the
    // file system put the zeros into fresh blocks and keep the old ones.
    file.Seek(0);
    const std::vector<char> zeros(layered::kBlockSize, '\0');
    std::uint64_t remaining = length;
    while (remaining > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, layered::kBlockSize));
        file.WriteExact(zeros.data(), n);
        remaining -= n;
    }
    // The caller deletes the file next; the zeros must be on disk first.
    file.Sync();
}

bool chores::IsScratchName(const std::string& name)
{
    for (const char* scratch : kScratchFiles)
        if (name == scratch) return true;
    return false;
}

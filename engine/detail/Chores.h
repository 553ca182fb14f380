#pragma once
// The chores around the layer work in a run's directory; not part of the
// component's interface.
#include <cstddef>
#include <string>

#include "engine/Run.h"

namespace chores {

// The scratch files of a layered run, bare names in the run's directory.
inline constexpr std::size_t kScratchFileCount = 3;
inline constexpr const char* kScratchFiles[kScratchFileCount] = {"Ghost1", "Ghost2", "Ghost3"};
// Whether name is one of them, as written (no directory).
bool IsScratchName(const std::string& name);

// Whether a backup into backupDir cannot be trusted: a symbolic link that
// another user owns could be pointed anywhere between the check and the
// write. linkName receives the directory's name.
bool BackupDirUnsafe(int dir, const std::string& backupDir, std::string* linkName);

// Copies input to backupDir + backupName, creating missing directories. An
// existing file there is replaced only when replace is set, and only that
// file. False with problem set when no copy was made.
bool MakeBackup(int dir, const std::string& input, const std::string& backupDir, const std::string& backupName,
                bool replace, const platform::TFile::Identity* agreed, veilbox::BackupProblem* problem,
                std::string* problemFile);

void MakeDirectories(int dir, const std::string& path);

// Overwrites the whole of file with zeros where its bytes lie, and syncs:
// the caller deletes it next.
void WipeFile(platform::TFile& file);

// Whether two names (against dir) are one file, or would be.
bool SameFile(int dir, const std::string& a, const std::string& b);

}  // namespace chores

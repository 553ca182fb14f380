#pragma once
// The chores around the layer work in a run's directory; not part of the
// component's interface.
#include <string>

#include "engine/Run.h"

namespace chores {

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

// Whether two names (against dir) are one file, or would be.
bool SameFile(int dir, const std::string& a, const std::string& b);

}  // namespace chores

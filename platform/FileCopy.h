#pragma once
// The backup copy: a whole file copied to a new name, or onto one file that
// the caller agreed to replace.
#include <string>

#include "FileIO.h"

namespace platform {

enum class CopyResult {
    Done,
    Failed,     // the source could not be read or the copy not written
    NameTaken,  // the target name is taken (or no longer the file to replace)
};

// Copies from into to, with from's group and permission bits. The bytes go
// to a temporary file beside the target, reach stable storage, and only then
// take the target's name: a free name when replace is null, else only the
// file of that identity is replaced. Nothing half-written is ever left under
// either name, and no link is followed at either end; never raises.
CopyResult CopyFile(const std::string& from, const std::string& to, const TFile::Identity* replace = nullptr);

}  // namespace platform

#pragma once
// The backup copy: a whole file copied to another name, replacing a file that
// is already there.
#include <string>

namespace platform {

// Copies from into to. The bytes go to a temporary file beside the target,
// reach stable storage, and only then take the target's name, so the target
// is either the complete copy or what it was before. Returns false on any
// failure (nothing half-written is left under either name); never raises.
bool CopyFile(const std::string& from, const std::string& to);

}  // namespace platform

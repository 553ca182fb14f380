#pragma once
// The program's version record. The file version is the build's version with
// a fourth, build number field.
#include "VeilboxVersion.h"

namespace version {

inline constexpr const char* kFileDescription = "Encryption utility";
inline constexpr const char* kFileVersion = VEILBOX_VERSION ".0";
inline constexpr const char* kProductVersion = "1.0.0.0";
inline constexpr const char* kCompanyName = "The Veilbox developers";
inline constexpr const char* kProductName = "Veilbox";

}  // namespace version

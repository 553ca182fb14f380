#pragma once
// The program's version record.

namespace version {

inline constexpr const char* kFileDescription = "Encryption utility";
inline constexpr const char* kFileVersion = "1.1.0.0";
inline constexpr const char* kProductVersion = "1.0.0.0";
inline constexpr const char* kCompanyName = "The Veilbox developers";
inline constexpr const char* kProductName = "Veilbox";

}  // namespace version

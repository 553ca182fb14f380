#pragma once
// Base64 as the format uses it: the standard alphabet, and canonical only
// (the unused low bits of the last character must be zero). Headers use it
// without "=" padding; the ASCII armor with it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace age::base64 {

std::string EncodeRaw(const std::uint8_t* data, std::size_t size);
inline std::string EncodeRaw(const std::vector<std::uint8_t>& v) { return EncodeRaw(v.data(), v.size()); }

// Unpadded: refuses "=", characters outside the alphabet, a length of 1
// modulo 4 and non-zero unused bits.
std::optional<std::vector<std::uint8_t>> DecodeRaw(std::string_view text);

// Padded (the length a multiple of 4): refuses a missing or misplaced "="
// and non-zero unused bits.
std::string EncodePadded(const std::uint8_t* data, std::size_t size);
std::optional<std::vector<std::uint8_t>> DecodePadded(std::string_view text);

inline bool IsAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes n (a multiple of 4, no padding) alphabet characters into 3n/4
// bytes; false when a character is outside the alphabet. The armor decoder's
// fast path for its full lines.
bool DecodeGroups(const char* text, std::size_t n, std::uint8_t* out);

}  // namespace age::base64

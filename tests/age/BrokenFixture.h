#pragma once
// What the broken-file generator, the tests and the fuzz checks share: the
// fixed test keys (test data, not keys of the program) and the plain text
// every sample file carries.
#include <cstddef>
#include <cstdint>
#include <string>

namespace brokenfixture {

// The identity's 32 secret bytes are 1, 2, ..., 32.
inline void IdentitySecret(std::uint8_t out[32])
{
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(i + 1);
}

constexpr char kPassphrase[] = "tiny broken samples";
// Low, so the suite (and its sanitizer build) stays quick.
constexpr int kWorkFactor = 4;

inline std::uint8_t PlainByte(std::size_t i)
{
    return static_cast<std::uint8_t>(i * 131 + (i >> 8) * 7 + 11);
}

inline std::string Plain(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(PlainByte(i));
    return s;
}

}  // namespace brokenfixture

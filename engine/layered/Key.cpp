// The layer keys.
#include "engine/layered/Key.h"

#include <cstdint>

namespace layered {

std::string DeriveKey(const std::string& offset, const std::string& password)
{
    const std::size_t m = offset.size();
    const unsigned h = static_cast<unsigned>(m / 2);
    std::string key(password.size(), '\0');
    for (std::size_t i = 0; i < password.size(); ++i) {
        // Without offset characters only the password takes part.
        const unsigned off = m ? static_cast<std::uint8_t>(offset[i % m]) : 0u;
        key[i] = static_cast<char>((off + static_cast<std::uint8_t>(password[i]) + h) & 0xFFu);
    }
    return key;
}

std::string MiddleKey(const std::string& offset2)
{
    const unsigned c = static_cast<std::uint8_t>(offset2.at(0));
    const std::uint32_t bits = static_cast<std::uint32_t>(c) << (c % 32);
    const auto v = static_cast<std::int32_t>(bits);
    // Two's-complement negation: the most negative value stays negative.
    const auto a = v >= 0 ? v : static_cast<std::int32_t>(0u - bits);
    std::string t = std::to_string(a);
    if (t.size() >= kMaxKeyLength) return t.substr(0, kMaxKeyLength);
    // Short texts end with a 0 byte and are filled with 0 bytes to 6.
    t.resize(kMaxKeyLength, '\0');
    return t;
}

}  // namespace layered

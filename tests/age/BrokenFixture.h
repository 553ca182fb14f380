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

// The post-quantum identity's 32-byte seed is 101, 102, ..., 132.
inline void PqIdentitySeed(std::uint8_t out[32])
{
    for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(101 + i);
}

constexpr char kPassphrase[] = "tiny broken samples";

// An SSH kind's key pair in tests/age/ssh, by its type: "ssh-rsa" is rsa
// and rsa.pub.
inline std::string SshKeyOf(const std::string& type)
{
    return type.substr(type.find('-') + 1);
}

// The file, relative to the samples' folder, of the identities that a
// MANIFEST key names ("passphrase" names passphrase.txt instead): the X25519
// identity, the post-quantum one, and an SSH kind's key (by its type).
inline std::string IdentityFileOf(const std::string& key)
{
    if (key == "pq") return "pq_identity.txt";
    if (key.rfind("ssh-", 0) == 0) return "../ssh/" + SshKeyOf(key);
    return "identity.txt";
}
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

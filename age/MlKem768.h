#pragma once
// ML-KEM-768 (FIPS 203): key generation from the 64-byte seed d || z,
// encapsulation with the encapsulation-key check, and decapsulation with
// implicit rejection. Hashes come from libcrypto; the lattice arithmetic is
// here, in constant time for everything secret (no branch, table index or
// division on secret data). The functions take and give byte strings only,
// so an OpenSSL with ML-KEM (3.5 and later) can replace the body behind
// them.
#include <cstddef>
#include <cstdint>

namespace age {

// What a post-quantum primitive made of its input.
enum class KemResult {
    Ok,
    BadKey,         // a public key that fails its checks
    BadCiphertext,  // a ciphertext part that cannot be used (an X25519 share of low order)
    Unopened,       // HPKE: the sealed text does not open under the derived key
    Failed,         // libcrypto failed
};

namespace mlkem768 {

constexpr std::size_t kSeedSize = 64;  // d || z
constexpr std::size_t kEncapsulationKeySize = 1184;
constexpr std::size_t kDecapsulationKeySize = 2400;
constexpr std::size_t kCiphertextSize = 1088;
constexpr std::size_t kMessageSize = 32;
constexpr std::size_t kSharedSecretSize = 32;

// KeyGen_internal(d, z). False only when libcrypto fails (the outputs are
// then wiped).
bool KeyGen(const std::uint8_t seed[kSeedSize], std::uint8_t ek[kEncapsulationKeySize],
            std::uint8_t dk[kDecapsulationKeySize]);

// The modulus check: every coefficient of the key below q.
bool CheckEncapsulationKey(const std::uint8_t ek[kEncapsulationKeySize]);

// Encaps with a given message m (the derandomised form, for tests and
// X-Wing) and with a random one. BadKey when ek fails the modulus check.
KemResult Encaps(const std::uint8_t ek[kEncapsulationKeySize], const std::uint8_t m[kMessageSize],
                 std::uint8_t ct[kCiphertextSize], std::uint8_t ss[kSharedSecretSize]);
KemResult Encaps(const std::uint8_t ek[kEncapsulationKeySize], std::uint8_t ct[kCiphertextSize],
                 std::uint8_t ss[kSharedSecretSize]);

// Decaps: a ciphertext that does not re-encrypt to itself gives the
// implicit-rejection secret, chosen without a branch. BadKey when the hash
// of the encapsulation key inside dk does not match.
KemResult Decaps(const std::uint8_t dk[kDecapsulationKeySize], const std::uint8_t ct[kCiphertextSize],
                 std::uint8_t ss[kSharedSecretSize]);

// Internals open to the tests: SampleNTT over the 34-byte seed rho || j || i,
// drawing firstDraw bytes of SHAKE-128 first and more from the start when
// they run out; and Compress/Decompress.
namespace detail {
bool SampleNtt(const std::uint8_t seed[34], std::size_t firstDraw, std::uint16_t out[256]);
std::uint16_t Compress(std::uint16_t x, int d);
std::uint16_t Decompress(std::uint16_t y, int d);
}  // namespace detail

}  // namespace mlkem768
}  // namespace age

#pragma once
// X-Wing (draft-connolly-cfrg-xwing-kem), the hybrid KEM of ML-KEM-768 and
// X25519, which HPKE knows as KEM 0x647a (MLKEM768-X25519). The secret key
// is a 32-byte seed; SHAKE-256 expands it to ML-KEM's d || z and the X25519
// scalar. The shared secret is SHA3-256 over both shared secrets, the X25519
// share and public key, and the label "\.//^\".
#include <cstddef>
#include <cstdint>

#include "MlKem768.h"

namespace age::xwing {

constexpr std::size_t kSecretKeySize = 32;
constexpr std::size_t kPublicKeySize = 1216;   // ML-KEM-768 key || X25519 public value
constexpr std::size_t kCiphertextSize = 1120;  // ML-KEM-768 ciphertext || X25519 share
constexpr std::size_t kEncapsulationSeedSize = 64;  // ML-KEM message || X25519 scalar
constexpr std::size_t kSharedSecretSize = 32;

// The public key of a seed. False only when libcrypto fails.
bool PublicKey(const std::uint8_t sk[kSecretKeySize], std::uint8_t pk[kPublicKeySize]);

// Encapsulation with a given 64-byte seed (for tests) or a random one.
// BadKey when the ML-KEM key fails the modulus check or the X25519 value
// is of low order (libcrypto refuses an all-zero X25519 result, as the
// peers do).
KemResult Encapsulate(const std::uint8_t pk[kPublicKeySize], const std::uint8_t eseed[kEncapsulationSeedSize],
                      std::uint8_t ct[kCiphertextSize], std::uint8_t ss[kSharedSecretSize]);
KemResult Encapsulate(const std::uint8_t pk[kPublicKeySize], std::uint8_t ct[kCiphertextSize],
                      std::uint8_t ss[kSharedSecretSize]);

// BadCiphertext when the X25519 share is of low order; a damaged ML-KEM
// part gives ML-KEM's implicit-rejection secret, so a different ss.
KemResult Decapsulate(const std::uint8_t sk[kSecretKeySize], const std::uint8_t ct[kCiphertextSize],
                      std::uint8_t ss[kSharedSecretSize]);

}  // namespace age::xwing

#pragma once
// HPKE (RFC 9180) base mode, single shot, for one suite: KEM 0x647a
// (X-Wing, MLKEM768-X25519), KDF HKDF-SHA256 (0x0001), AEAD
// ChaCha20-Poly1305 (0x0003). A message is sealed with sequence number 0,
// so the nonce is the base nonce itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MlKem768.h"
#include "XWing.h"

namespace age::hpke {

constexpr std::uint16_t kKemId = 0x647a;
constexpr std::uint16_t kKdfId = 0x0001;
constexpr std::uint16_t kAeadId = 0x0003;
constexpr std::size_t kEncSize = xwing::kCiphertextSize;
constexpr std::size_t kTagSize = 16;

// The key schedule's outputs; wiped when it goes.
struct Context {
    std::uint8_t key[32];
    std::uint8_t baseNonce[12];
    std::uint8_t exporterSecret[32];

    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();
};

// KeySchedule for mode_base (no PSK). False when libcrypto fails.
bool KeySchedule(const std::uint8_t sharedSecret[xwing::kSharedSecretSize], std::string_view info, Context& out);

// SealBase: enc and size + kTagSize bytes of sealed text. BadKey when the
// recipient's public key is refused (see xwing::Encapsulate). The form with
// eseed is the derandomised one, for tests.
KemResult SealBase(const std::uint8_t pkR[xwing::kPublicKeySize], std::string_view info, std::string_view aad,
                   const std::uint8_t* pt, std::size_t size, std::uint8_t enc[kEncSize], std::uint8_t* sealed);
KemResult SealBase(const std::uint8_t pkR[xwing::kPublicKeySize], const std::uint8_t eseed[xwing::kEncapsulationSeedSize],
                   std::string_view info, std::string_view aad, const std::uint8_t* pt, std::size_t size,
                   std::uint8_t enc[kEncSize], std::uint8_t* sealed);

// OpenBase: sealed holds size bytes, tag included; pt gets size - kTagSize
// bytes, to be used only on Ok. Unopened when the tag does not match (a
// message for someone else, or damaged), BadCiphertext when enc's X25519
// share is of low order.
KemResult OpenBase(const std::uint8_t enc[kEncSize], const std::uint8_t skR[xwing::kSecretKeySize],
                   std::string_view info, std::string_view aad, const std::uint8_t* sealed, std::size_t size,
                   std::uint8_t* pt);

}  // namespace age::hpke

#pragma once
// The libcrypto primitives the format needs, in the shapes it uses them.
// Each returns false (or an empty optional) when libcrypto fails.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Secret.h"

namespace age::crypto {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = 12;

// HKDF-SHA-256 with a 32-byte output.
bool Hkdf(const std::uint8_t* ikm, std::size_t ikmSize, const std::uint8_t* salt, std::size_t saltSize,
          std::string_view info, std::uint8_t out[kKeySize]);

bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size,
                std::uint8_t out[32]);

// scrypt with N = 2^logN, r = 8, p = 1 and a 32-byte output.
bool Scrypt(const SecretBytes& passphrase, const std::uint8_t* salt, std::size_t saltSize, int logN,
            std::uint8_t out[kKeySize]);

bool RandomBytes(std::uint8_t* out, std::size_t size);

// X25519 with the base point, and between a secret and a peer's public
// value. Shared fails on a result of all zeros (a low-order peer value).
bool X25519Public(const std::uint8_t secret[32], std::uint8_t out[32]);
bool X25519Shared(const std::uint8_t secret[32], const std::uint8_t peer[32], std::uint8_t out[32]);

// One-shot ChaCha20-Poly1305 with a given 12-byte nonce and no associated
// data; out receives size (+ or -) the 16-byte tag.
bool Seal(const std::uint8_t key[kKeySize], const std::uint8_t nonce[kNonceSize], const std::uint8_t* in,
          std::size_t size, std::uint8_t* out);
// False when the tag does not match (out then holds nothing to use).
bool Open(const std::uint8_t key[kKeySize], const std::uint8_t nonce[kNonceSize], const std::uint8_t* in,
          std::size_t size, std::uint8_t* out);

// The file key in a stanza's body: sealed with ChaCha20-Poly1305 under the
// stanza's own key and a zero nonce (each such key seals one message).
// OpenFileKey is false, fileKey untouched, unless the body is a sealed
// 16-byte key that opens.
bool SealFileKey(const std::uint8_t key[kKeySize], const SecretBytes& fileKey, std::vector<std::uint8_t>& body);
bool OpenFileKey(const std::uint8_t key[kKeySize], const std::vector<std::uint8_t>& body, SecretBytes& fileKey);

// ChaCha20-Poly1305 under one key for many messages (the payload chunks):
// the key schedule is set once, each call only changes the nonce.
class Aead {
public:
    explicit Aead(const std::uint8_t key[kKeySize]);
    ~Aead();
    Aead(const Aead&) = delete;
    Aead& operator=(const Aead&) = delete;

    bool valid() const { return enc_ != nullptr && dec_ != nullptr; }
    // out gets size bytes of cipher text followed by the tag.
    bool Seal(const std::uint8_t nonce[kNonceSize], const std::uint8_t* in, std::size_t size, std::uint8_t* out);
    // in holds size bytes of cipher text followed by the tag; out gets size
    // bytes, to be used only when this returns true.
    bool Open(const std::uint8_t nonce[kNonceSize], const std::uint8_t* in, std::size_t size, std::uint8_t* out);

private:
    EVP_CIPHER_CTX* enc_ = nullptr;
    EVP_CIPHER_CTX* dec_ = nullptr;
};

}  // namespace age::crypto

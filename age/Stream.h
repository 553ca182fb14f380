#pragma once
// The payload: 64 KiB chunks under ChaCha20-Poly1305, each nonce an 11-byte
// big-endian chunk counter and a last-chunk flag byte, the key derived from
// the file key and a 16-byte payload nonce.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Crypto.h"
#include "Secret.h"

namespace age {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kSealedChunkSize = kChunkSize + crypto::kTagSize;
constexpr std::size_t kPayloadNonceSize = 16;
// Chunks sealed or opened per batch: reads and writes of 512 KiB, few
// enough system calls, and a batch stays in a core's cache while it is
// read, sealed or opened, and written (as fast as 1 MiB, with less memory).
constexpr std::size_t kBatchChunks = 8;

// HKDF-SHA-256(file key, salt = payload nonce, info "payload").
bool DerivePayloadKey(const SecretBytes& fileKey, const std::uint8_t nonce[kPayloadNonceSize], SecretBytes& key);

// Seals or opens chunks in order; the counter advances after each success.
class ChunkCipher {
public:
    explicit ChunkCipher(const SecretBytes& payloadKey) : aead_(payloadKey.data()) {}
    bool valid() const { return aead_.valid(); }

    // out receives size + 16 bytes.
    bool Seal(const std::uint8_t* in, std::size_t size, bool last, std::uint8_t* out);
    // in holds sealedSize bytes (at least 16); out receives sealedSize - 16
    // bytes, to be used only when this returns true. The counter stays when
    // it fails, so the same chunk can be tried with the other flag.
    bool Open(const std::uint8_t* in, std::size_t sealedSize, bool last, std::uint8_t* out);

    std::uint64_t Counter() const { return counter_; }

private:
    void Nonce(bool last, std::uint8_t nonce[crypto::kNonceSize]) const;

    crypto::Aead aead_;
    std::uint64_t counter_ = 0;
};

}  // namespace age

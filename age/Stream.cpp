#include "Stream.h"

namespace age {

bool DerivePayloadKey(const SecretBytes& fileKey, const std::uint8_t nonce[kPayloadNonceSize], SecretBytes& key)
{
    key.assign(crypto::kKeySize, 0);
    return crypto::Hkdf(fileKey.data(), fileKey.size(), nonce, kPayloadNonceSize, "payload", key.data());
}

void ChunkCipher::Nonce(bool last, std::uint8_t nonce[crypto::kNonceSize]) const
{
    // Bytes 0..10 are the counter, big-endian; 64 bits of it are more
    // chunks than any file holds, so the top three bytes stay zero.
    for (int i = 0; i < 11; ++i) nonce[i] = 0;
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<std::uint8_t>(counter_ >> (8 * i));
    nonce[11] = last ? 1 : 0;
}

bool ChunkCipher::Seal(const std::uint8_t* in, std::size_t size, bool last, std::uint8_t* out)
{
    std::uint8_t nonce[crypto::kNonceSize];
    Nonce(last, nonce);
    if (!aead_.Seal(nonce, in, size, out)) return false;
    ++counter_;
    return true;
}

bool ChunkCipher::Open(const std::uint8_t* in, std::size_t sealedSize, bool last, std::uint8_t* out)
{
    if (sealedSize < crypto::kTagSize) return false;
    std::uint8_t nonce[crypto::kNonceSize];
    Nonce(last, nonce);
    if (!aead_.Open(nonce, in, sealedSize - crypto::kTagSize, out)) return false;
    ++counter_;
    return true;
}

}  // namespace age

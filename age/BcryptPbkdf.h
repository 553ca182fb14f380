#pragma once
// bcrypt-pbkdf, the key derivation of passphrase-protected OpenSSH keys: a
// PBKDF2-like chain of rounds whose function is bcrypt's Blowfish hash over
// SHA-512 digests of the passphrase and the salt, with the output blocks
// interleaved (strided) into the key. The passphrase and everything derived
// from it take no branch and index no memory (see Blowfish.h).
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Blowfish.h"
#include "Status.h"

namespace age {

constexpr std::size_t kBcryptHashSize = 32;

// bcrypt's hash of two 64-byte digests into 32 bytes: Blowfish keyed with
// the passphrase's digest, salted with the salt's, 64 more rounds of
// expansion by each in turn, then the text "OxychromaticBlowfishSwatDynamite"
// encrypted 64 times, its words written little-endian.
template <class Lookup = blowfish::ScanLookup>
void BcryptHash(const std::uint8_t passDigest[64], const std::uint8_t saltDigest[64],
                std::uint8_t out[kBcryptHashSize], Lookup lookup = {})
{
    static const char kText[] = "OxychromaticBlowfishSwatDynamite";
    blowfish::State st;
    blowfish::Init(st);
    blowfish::ExpandKey(st, passDigest, 64, saltDigest, 64, lookup);
    for (int i = 0; i < 64; ++i) {
        blowfish::ExpandKey(st, saltDigest, 64, nullptr, 0, lookup);
        blowfish::ExpandKey(st, passDigest, 64, nullptr, 0, lookup);
    }
    std::uint32_t words[8];
    std::size_t at = 0;
    for (std::uint32_t& w : words)
        w = blowfish::StreamWord(reinterpret_cast<const std::uint8_t*>(kText), 32, at);
    for (int i = 0; i < 64; ++i)
        for (int b = 0; b < 8; b += 2) blowfish::Encrypt(st, words[b], words[b + 1], lookup);
    for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
    OPENSSL_cleanse(&st, sizeof st);
    OPENSSL_cleanse(words, sizeof words);
}

// keySize bytes (1 to 1024) from the passphrase and the salt in rounds
// rounds. False for an empty passphrase or salt, rounds < 1, when libcrypto
// fails, or when cancelled (asked before each round: a key file may ask for
// billions of them) says to stop.
template <class Lookup = blowfish::ScanLookup>
bool BcryptPbkdfWith(const std::uint8_t* pass, std::size_t passSize, const std::uint8_t* salt, std::size_t saltSize,
                     unsigned rounds, std::uint8_t* key, std::size_t keySize, Lookup lookup = {},
                     const CancelCheck& cancelled = {})
{
    constexpr std::size_t kOut = kBcryptHashSize;
    if (rounds < 1 || passSize == 0 || saltSize == 0 || keySize == 0 || keySize > kOut * kOut) return false;
    // Output block i feeds key bytes i, i + stride, ...
    const std::size_t stride = (keySize + kOut - 1) / kOut;
    struct Work {
        std::uint8_t passDigest[64], saltDigest[64], out[kOut], next[kOut];
        ~Work() { OPENSSL_cleanse(this, sizeof *this); }
    } w;
    unsigned len = 0;
    if (EVP_Digest(pass, passSize, w.passDigest, &len, EVP_sha512(), nullptr) != 1) return false;
    std::size_t left = keySize;
    for (std::uint32_t count = 1; left > 0; ++count) {
        const std::uint8_t countBytes[4] = {static_cast<std::uint8_t>(count >> 24),
                                            static_cast<std::uint8_t>(count >> 16),
                                            static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        const bool ok = md && EVP_DigestInit_ex(md, EVP_sha512(), nullptr) == 1 &&
                        EVP_DigestUpdate(md, salt, saltSize) == 1 && EVP_DigestUpdate(md, countBytes, 4) == 1 &&
                        EVP_DigestFinal_ex(md, w.saltDigest, &len) == 1;
        EVP_MD_CTX_free(md);
        if (!ok) return false;
        if (cancelled && cancelled()) return false;
        BcryptHash(w.passDigest, w.saltDigest, w.next, lookup);
        std::memcpy(w.out, w.next, kOut);
        for (unsigned r = 1; r < rounds; ++r) {
            if (cancelled && cancelled()) return false;
            if (EVP_Digest(w.next, kOut, w.saltDigest, &len, EVP_sha512(), nullptr) != 1) return false;
            BcryptHash(w.passDigest, w.saltDigest, w.next, lookup);
            for (std::size_t j = 0; j < kOut; ++j) w.out[j] ^= w.next[j];
        }
        std::size_t i = 0;
        // Up to the block's end or the key's: no division by the stride,
        // which would take no secret but would be the one division here.
        for (; i < kOut && i < left; ++i) {
            const std::size_t dest = i * stride + (count - 1);
            if (dest >= keySize) break;
            key[dest] = w.out[i];
        }
        left -= i;
    }
    return true;
}

// The constant-time derivation, in the copy for the widest vectors the
// processor has.
bool BcryptPbkdf(const std::uint8_t* pass, std::size_t passSize, const std::uint8_t* salt, std::size_t saltSize,
                 unsigned rounds, std::uint8_t* key, std::size_t keySize, const CancelCheck& cancelled = {});

// The copies, one for each vector width, each compiled whole for its
// instructions. Each can be called on its own, so that the constant-time
// check and the tests run every copy and not only the one this processor
// (or valgrind's) picks. False from a copy the processor cannot run.
enum class VectorWidth { Sse2, Avx2 };
bool CanRun(VectorWidth width);
bool BcryptPbkdfCopy(VectorWidth width, const std::uint8_t* pass, std::size_t passSize, const std::uint8_t* salt,
                     std::size_t saltSize, unsigned rounds, std::uint8_t* key, std::size_t keySize,
                     const CancelCheck& cancelled = {});

// bcrypt's hash once, for the tests' vectors.
void BcryptHashOnce(const std::uint8_t passDigest[64], const std::uint8_t saltDigest[64],
                    std::uint8_t out[kBcryptHashSize]);

}  // namespace age

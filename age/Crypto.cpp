/*
 * Wraps libcrypto's key derivation, MAC, random bytes, X25519 and ChaCha20-Poly1305 so that a
 * failure comes back as false. Hkdf and Scrypt each build a parameter list and hand it to Derive.
 * The one-shot Seal and Open and the Aead class both get a keyless context from NewAeadContext and
 * run each message through AeadRun. The one-shot calls pass the key along with the message, while
 * Aead sets it once in its constructor and passes null afterwards.
 */
#include "Crypto.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>

namespace age::crypto {

namespace {

// One deleter for every handle type used here: the overload is chosen by the pointer's type, so
// each early return frees what was made so far.
struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, KdfFree>;

// Runs the named KDF and fills exactly size bytes of out. The entries of params point at the
// caller's variables, which must live until this returns.
bool Derive(const char* name, OSSL_PARAM* params, std::uint8_t* out, std::size_t size)
{
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, name, nullptr));
    if (!kdf) return false;
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    return ctx && EVP_KDF_derive(ctx.get(), out, size, params) == 1;
}

// The 12-byte nonce and key go in before each message; the context keeps the
// cipher. Encrypt and decrypt differ only in the direction flag.
bool AeadRun(EVP_CIPHER_CTX* ctx, bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce,
             const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    // A null cipher keeps the one set in NewAeadContext, and a null key, as Aead passes, keeps the
    // key set earlier. The new nonce starts a fresh message.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nonce, encrypt ? 1 : 0) != 1) return false;
    std::size_t done = 0;
    // EVP_CipherUpdate takes an int length.
    while (done < size) {
        // A size of 2.5 GiB goes through as steps of 1 GiB, 1 GiB and 0.5 GiB. With size 0 the
        // loop is skipped and the message is its tag alone.
        const int step = static_cast<int>(std::min<std::size_t>(size - done, 1u << 30));
        int got = 0;
        if (EVP_CipherUpdate(ctx, out + done, &got, in + done, step) != 1 || got != step) return false;
        done += static_cast<std::size_t>(step);
    }
    // The tag exists only after the final call, which adds no bytes for a stream cipher. It goes
    // to out + size, so out needs room for size + 16 bytes.
    if (encrypt) {
        int fin = 0;
        if (EVP_CipherFinal_ex(ctx, out + done, &fin) != 1) return false;
        return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + size) == 1;
    }
    // The expected tag follows the cipher text and must be set before the final call, which
    // compares it. By then the plain text is already in out, so the caller must drop it on false.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<std::uint8_t*>(in + size)) != 1)
        return false;
    int fin = 0;
    return EVP_CipherFinal_ex(ctx, out + done, &fin) == 1;
}

// Returns a context with cipher and nonce length but no key, or null on failure. The caller owns
// it and must free it.
EVP_CIPHER_CTX* NewAeadContext(bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return nullptr;
    if (EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return nullptr;
    }
    return ctx;
}

}  // namespace

bool Hkdf(const std::uint8_t* ikm, std::size_t ikmSize, const std::uint8_t* salt, std::size_t saltSize,
          std::string_view info, std::uint8_t out[kKeySize])
{
    // A writable array because the parameter takes a char pointer; length 0 makes libcrypto
    // measure the string itself.
    char digest[] = "SHA256";
    // Gives the salt parameter a non-null pointer when there is no salt; its size is then 0, so
    // this byte is not part of the salt.
    static const std::uint8_t kNoSalt = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm), ikmSize),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                          const_cast<std::uint8_t*>(saltSize ? salt : &kNoSalt), saltSize),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    return Derive("HKDF", params, out, kKeySize);
}

bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const std::uint8_t* data, std::size_t size,
                std::uint8_t out[32])
{
    Owned<EVP_MAC> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return false;
    Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) return false;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    std::size_t len = 0;
    // len is checked as well, so that true means all 32 bytes of out were written.
    return EVP_MAC_init(ctx.get(), key, keySize, params) == 1 && EVP_MAC_update(ctx.get(), data, size) == 1 &&
           EVP_MAC_final(ctx.get(), out, &len, 32) == 1 && len == 32;
}

bool Scrypt(const SecretBytes& passphrase, const std::uint8_t* salt, std::size_t saltSize, int logN,
            std::uint8_t out[kKeySize])
{
    // scrypt needs N above 1, and the upper bound keeps the shift and the memory sum below well
    // within 64 bits: at logN 40, 128 * 8 * N is 2^50.
    if (logN < 1 || logN > 40) return false;
    std::uint64_t n = std::uint64_t{1} << logN;
    std::uint32_t r = 8, p = 1;
    // libcrypto refuses to run when its working memory (128 * r * N plus a
    // little) would pass this bound; allow what the work factor needs.
    std::uint64_t maxMem = (std::uint64_t{128} * r * (n + 2)) + (std::uint64_t{1} << 20);
    static const std::uint8_t kEmpty = 0;
    // For logN 18, N is 262144 and maxMem 1024 * 262146 + 1048576 = 269486080 bytes, about 257
    // MiB.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_PASSWORD,
            const_cast<std::uint8_t*>(passphrase.empty() ? &kEmpty : passphrase.data()), passphrase.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt), saltSize),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMem),
        OSSL_PARAM_construct_end(),
    };
    return Derive("SCRYPT", params, out, kKeySize);
}

bool RandomBytes(std::uint8_t* out, std::size_t size)
{
    // RAND_bytes takes an int length, hence the steps. Size 0 succeeds without a call; on false,
    // out may be partly filled.
    while (size > 0) {
        const int step = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        if (RAND_bytes(out, step) != 1) return false;
        out += step;
        size -= static_cast<std::size_t>(step);
    }
    return true;
}

bool X25519Public(const std::uint8_t secret[32], std::uint8_t out[32])
{
    Owned<EVP_PKEY> key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32));
    // Goes in as the room in out and comes back as the bytes written.
    std::size_t len = 32;
    return key && EVP_PKEY_get_raw_public_key(key.get(), out, &len) == 1 && len == 32;
}

bool X25519Shared(const std::uint8_t secret[32], const std::uint8_t peer[32], std::uint8_t out[32])
{
    Owned<EVP_PKEY> mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret, 32));
    Owned<EVP_PKEY> theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32));
    if (!mine || !theirs) return false;
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
    std::size_t len = 32;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out, &len) != 1 || len != 32)
        return false;
    // libcrypto already refuses an all-zero result; checked again here in
    // constant time so the rule does not rest on one library's behaviour.
    static const std::uint8_t kZero[32] = {};
    // CRYPTO_memcmp gives 0 for equal buffers, so one set bit in out is enough for true. On false
    // out has already been written and must not be used.
    return CRYPTO_memcmp(out, kZero, 32) != 0;
}

// A nonce must not be used twice under one key: two messages would share their key stream.
bool Seal(const std::uint8_t key[kKeySize], const std::uint8_t nonce[kNonceSize], const std::uint8_t* in,
          std::size_t size, std::uint8_t* out)
{
    Owned<EVP_CIPHER_CTX> ctx(NewAeadContext(true));
    return ctx && AeadRun(ctx.get(), true, key, nonce, in, size, out);
}

bool Open(const std::uint8_t key[kKeySize], const std::uint8_t nonce[kNonceSize], const std::uint8_t* in,
          std::size_t size, std::uint8_t* out)
{
    Owned<EVP_CIPHER_CTX> ctx(NewAeadContext(false));
    return ctx && AeadRun(ctx.get(), false, key, nonce, in, size, out);
}

bool SealFileKey(const std::uint8_t key[kKeySize], const SecretBytes& fileKey, std::vector<std::uint8_t>& body)
{
    static const std::uint8_t kZeroNonce[kNonceSize] = {};
    // A 16-byte file key makes a 32-byte body, the only size OpenFileKey accepts.
    body.assign(fileKey.size() + kTagSize, 0);
    return Seal(key, kZeroNonce, fileKey.data(), fileKey.size(), body.data());
}

bool OpenFileKey(const std::uint8_t key[kKeySize], const std::vector<std::uint8_t>& body, SecretBytes& fileKey)
{
    static const std::uint8_t kZeroNonce[kNonceSize] = {};
    constexpr std::size_t kFileKey = 16;
    // Checked first because Open reads the tag at body + 16 and has no size of its own to check
    // against.
    if (body.size() != kFileKey + kTagSize) return false;
    SecretBytes plain(kFileKey);
    if (!Open(key, kZeroNonce, body.data(), kFileKey, plain.data())) return false;
    // Moved only after the tag has matched, which keeps the caller's key as it was on failure.
    fileKey = std::move(plain);
    return true;
}

// Sets the key without a nonce in one context per direction. A constructor cannot return false, so
// a failed step leaves its pointer null, for valid() to report.
Aead::Aead(const std::uint8_t key[kKeySize]) : enc_(NewAeadContext(true)), dec_(NewAeadContext(false))
{
    if (enc_ != nullptr && EVP_CipherInit_ex(enc_, nullptr, nullptr, key, nullptr, 1) != 1) {
        EVP_CIPHER_CTX_free(enc_);
        enc_ = nullptr;
    }
    if (dec_ != nullptr && EVP_CipherInit_ex(dec_, nullptr, nullptr, key, nullptr, 0) != 1) {
        EVP_CIPHER_CTX_free(dec_);
        dec_ = nullptr;
    }
}

// EVP_CIPHER_CTX_free wipes the key schedule.
Aead::~Aead()
{
    // Either pointer may be null after a failed constructor; freeing null does nothing.
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
}

// Calls share enc_ and change its state, so two threads must not seal through one Aead at once.
bool Aead::Seal(const std::uint8_t nonce[kNonceSize], const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    return enc_ != nullptr && AeadRun(enc_, true, nullptr, nonce, in, size, out);
}

// A tag that does not match leaves dec_ usable, as the next call's nonce starts a new message.
bool Aead::Open(const std::uint8_t nonce[kNonceSize], const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    return dec_ != nullptr && AeadRun(dec_, false, nullptr, nonce, in, size, out);
}

}  // namespace age::crypto

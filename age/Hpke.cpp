/*
 * Seals and opens single messages to an X-Wing key, on top of libcrypto's HKDF and
 * ChaCha20-Poly1305. Sealing and opening both get a shared secret from the KEM, run it through
 * KeySchedule for a key and base nonce, and hand these to Aead. Labels, the version string and the
 * suite id go into each derivation, so both sides must build the same bytes in the same order or
 * the tag will not match. Secrets on the way live in types that wipe themselves, which covers the
 * early returns too.
 */
#include "Hpke.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>
#include <memory>

#include "Secret.h"

namespace age::hpke {

namespace {

// "HPKE" and then the three ids, high byte first: kKemId 0x647a becomes 0x64, 0x7a, so 4 + 3 * 2 =
// 10 bytes.
constexpr std::uint8_t kSuiteId[10] = {'H', 'P', 'K', 'E', kKemId >> 8, kKemId & 0xFF,
                                       kKdfId >> 8, kKdfId & 0xFF, kAeadId >> 8, kAeadId & 0xFF};
constexpr char kVersion[] = "HPKE-v1";
constexpr std::size_t kHashSize = 32;

// One deleter with an overload for each libcrypto type, so that Owned works for all three.
struct Free {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// A byte string built from pieces, in memory that is wiped when freed (it
// may hold a key derived from the shared secret).
class Buffer {
public:
    // p must not point into this buffer, since resize may move the bytes before they are copied. A
    // null p is fine when n is 0.
    Buffer& Add(const std::uint8_t* p, std::size_t n)
    {
        const std::size_t old = bytes_.size();
        bytes_.resize(old + n);
        if (n > 0) std::memcpy(bytes_.data() + old, p, n);
        return *this;
    }
    Buffer& Add(std::string_view s) { return Add(Bytes(s), s.size()); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    SecretBytes bytes_;
};

// HKDF-SHA256 in one of its two halves. libcrypto wants a non-null pointer
// even for an empty salt.
bool Hkdf(int mode, const Buffer& key, const std::uint8_t* salt, std::size_t saltSize, const Buffer* info,
          std::uint8_t* out, std::size_t outSize)
{
    static const std::uint8_t kEmpty = 0;
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return false;
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return false;
    char digest[] = "SHA256";
    // The entries hold pointers, not copies, so mode, digest, key, salt and info must all outlive
    // the derive call. Four entries and the end marker are used.
    OSSL_PARAM params[6];
    int n = 0;
    // A size of 0 makes libcrypto take the length from the terminating NUL.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()),
                                                    key.size());
    // Extract takes a salt and no info, expand the reverse; info may therefore be null only when
    // extracting.
    if (mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY)
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(saltSize ? salt : &kEmpty), saltSize);
    else
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info->data()),
                                                        info->size());
    params[n] = OSSL_PARAM_construct_end();
    return EVP_KDF_derive(ctx.get(), out, outSize, params) == 1;
}

// LabeledExtract(salt, label, ikm) -> 32 bytes.
bool LabeledExtract(const std::uint8_t* salt, std::size_t saltSize, std::string_view label, std::string_view ikm,
                    std::uint8_t out[kHashSize])
{
    Buffer labeled;
    // kVersion becomes a string_view without its NUL, 7 bytes. For the label "secret" and an empty
    // ikm the input is 7 + 10 + 6 = 23 bytes.
    labeled.Add(kVersion).Add(kSuiteId, sizeof kSuiteId).Add(label).Add(ikm);
    return Hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, labeled, salt, saltSize, nullptr, out, kHashSize);
}

// LabeledExpand(prk, label, info, L).
bool LabeledExpand(const std::uint8_t prk[kHashSize], std::string_view label, const Buffer& info,
                   std::uint8_t* out, std::size_t size)
{
    Buffer key, labeled;
    key.Add(prk, kHashSize);
    // The output length goes in first, as two bytes with the high one first: 32 is 00 20, 12 is 00
    // 0C. It is thus part of what is derived, and size must stay below 65536.
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    labeled.Add(length, 2).Add(kVersion).Add(kSuiteId, sizeof kSuiteId).Add(label).Add(info.data(), info.size());
    return Hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, key, nullptr, 0, &labeled, out, size);
}

// ChaCha20-Poly1305 with associated data, one message. Opening tells a tag
// that does not match (Unopened) from libcrypto failing.
KemResult Aead(bool seal, const std::uint8_t key[32], const std::uint8_t nonce[12], std::string_view aad,
               const std::uint8_t* in, std::size_t size, std::uint8_t* out)
{
    // size never counts the tag, which sits at in + size when opening and is put at out + size
    // when sealing. The limits keep the casts to int below from overflowing.
    if (size > INT_MAX / 2 || aad.size() > INT_MAX) return KemResult::Failed;
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int got = 0;
    const int n = static_cast<int>(size);
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. Associated data goes in with a null output before the text, and when opening,
    // the expected tag is set before the final call that checks it.
    const bool ready =
        ctx && EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, seal) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key, nonce, seal) == 1 &&
        (aad.empty() ||
         EVP_CipherUpdate(ctx.get(), nullptr, &got, Bytes(aad), static_cast<int>(aad.size())) == 1) &&
        (seal || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize,
                                     const_cast<std::uint8_t*>(in + n)) == 1) &&
        (n == 0 || (EVP_CipherUpdate(ctx.get(), out, &got, in, n) == 1 && got == n));
    if (!ready) return KemResult::Failed;
    // By now the plain text is already in out, unverified; only this call tells whether the tag
    // matches.
    if (!seal) return EVP_CipherFinal_ex(ctx.get(), out + n, &got) == 1 ? KemResult::Ok : KemResult::Unopened;
    return EVP_CipherFinal_ex(ctx.get(), out + n, &got) == 1 &&
                   EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out + n) == 1
               ? KemResult::Ok
               : KemResult::Failed;
}

struct Secret32 {
    std::uint8_t bytes[32];
    Secret32() = default;
    Secret32(const Secret32&) = delete;
    Secret32& operator=(const Secret32&) = delete;
    ~Secret32() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Both forms of SealBase end here once they have a shared secret.
KemResult Seal(const std::uint8_t ss[32], std::string_view info, std::string_view aad, const std::uint8_t* pt,
               std::size_t size, std::uint8_t* sealed)
{
    Context c;
    if (!KeySchedule(ss, info, c)) return KemResult::Failed;
    return Aead(true, c.key, c.baseNonce, aad, pt, size, sealed);
}

}  // namespace

// OPENSSL_cleanse rather than memset, which a compiler may drop for an object about to die.
Context::~Context() { OPENSSL_cleanse(this, sizeof *this); }

bool KeySchedule(const std::uint8_t sharedSecret[xwing::kSharedSecretSize], std::string_view info, Context& out)
{
    // key_schedule_context = mode || psk_id_hash || info_hash, mode 0
    // (base) and an empty psk_id.
    std::uint8_t hashes[2 * kHashSize];
    Secret32 secret;
    // The first half of hashes is psk_id_hash, the second info_hash. In the third call the shared
    // secret is the salt and the empty PSK the key material.
    bool ok = LabeledExtract(nullptr, 0, "psk_id_hash", "", hashes) &&
              LabeledExtract(nullptr, 0, "info_hash", info, hashes + kHashSize) &&
              LabeledExtract(sharedSecret, xwing::kSharedSecretSize, "secret", "", secret.bytes);
    if (ok) {
        const std::uint8_t mode = 0;
        Buffer context;
        context.Add(&mode, 1).Add(hashes, sizeof hashes);
        // The context is 1 + 64 = 65 bytes and the same for all three outputs; they differ by
        // label and length.
        ok = LabeledExpand(secret.bytes, "key", context, out.key, sizeof out.key) &&
             LabeledExpand(secret.bytes, "base_nonce", context, out.baseNonce, sizeof out.baseNonce) &&
             LabeledExpand(secret.bytes, "exp", context, out.exporterSecret, sizeof out.exporterSecret);
    }
    // An earlier expand may have succeeded, so the whole of out is wiped and no half-filled
    // schedule is left behind.
    if (!ok) OPENSSL_cleanse(&out, sizeof out);
    return ok;
}

// The same pkR, eseed and info give the same key and nonce again, so a seed must not be used for
// two different messages.
KemResult SealBase(const std::uint8_t pkR[xwing::kPublicKeySize], const std::uint8_t eseed[xwing::kEncapsulationSeedSize],
                   std::string_view info, std::string_view aad, const std::uint8_t* pt, std::size_t size,
                   std::uint8_t enc[kEncSize], std::uint8_t* sealed)
{
    Secret32 ss;
    KemResult r = xwing::Encapsulate(pkR, eseed, enc, ss.bytes);
    return r == KemResult::Ok ? Seal(ss.bytes, info, aad, pt, size, sealed) : r;
}

KemResult SealBase(const std::uint8_t pkR[xwing::kPublicKeySize], std::string_view info, std::string_view aad,
                   const std::uint8_t* pt, std::size_t size, std::uint8_t enc[kEncSize], std::uint8_t* sealed)
{
    Secret32 ss;
    KemResult r = xwing::Encapsulate(pkR, enc, ss.bytes);
    return r == KemResult::Ok ? Seal(ss.bytes, info, aad, pt, size, sealed) : r;
}

KemResult OpenBase(const std::uint8_t enc[kEncSize], const std::uint8_t skR[xwing::kSecretKeySize],
                   std::string_view info, std::string_view aad, const std::uint8_t* sealed, std::size_t size,
                   std::uint8_t* pt)
{
    // Keeps size - kTagSize below from wrapping round. Exactly 16 bytes is a valid size: an empty
    // message and its tag.
    if (size < kTagSize) return KemResult::Unopened;
    Secret32 ss;
    const KemResult r = xwing::Decapsulate(skR, enc, ss.bytes);
    if (r != KemResult::Ok) return r;
    Context c;
    if (!KeySchedule(ss.bytes, info, c)) return KemResult::Failed;
    const KemResult opened = Aead(false, c.key, c.baseNonce, aad, sealed, size - kTagSize, pt);
    // Aead writes the text before it checks the tag, so what it left in pt is wiped on either kind
    // of failure.
    if (opened != KemResult::Ok) OPENSSL_cleanse(pt, size - kTagSize);
    return opened;
}

}  // namespace age::hpke

/*
 * Runs ML-KEM-768 and X25519 side by side and hashes their two results into one secret. PublicKey
 * and Decapsulate both start from Expanded, which rebuilds the key pairs from the seed on each
 * call. Encapsulate needs just the public key and, like Decapsulate, ends in Combine, where both
 * sides must feed in the same values to get the same secret.
 */
#include "XWing.h"

#include <openssl/crypto.h>

#include <cstring>

#include "Crypto.h"
#include "MarkPublic.h"
#include "Sha3.h"

namespace age::xwing {

namespace {

constexpr std::uint8_t kLabel[6] = {0x5c, 0x2e, 0x2f, 0x2f, 0x5e, 0x5c};  // "\.//^\"
constexpr std::size_t kMlKemPk = mlkem768::kEncapsulationKeySize;
constexpr std::size_t kMlKemCt = mlkem768::kCiphertextSize;

// The seed expanded, and the ML-KEM key pair it gives; wiped on every path.
struct Expanded {
    std::uint8_t seeds[96];  // d || z || X25519 scalar
    std::uint8_t ek[kMlKemPk];
    std::uint8_t dk[mlkem768::kDecapsulationKeySize];
    std::uint8_t pkX[32];

    const std::uint8_t* skX() const { return seeds + 64; }

    Expanded() = default;
    Expanded(const Expanded&) = delete;
    Expanded& operator=(const Expanded&) = delete;
    // Wiping through this covers everything because the struct holds plain byte arrays; the
    // contents of a heap-owning member would be missed.
    ~Expanded() { OPENSSL_cleanse(this, sizeof *this); }

    bool From(const std::uint8_t sk[kSecretKeySize])
    {
        // The hash must come first: KeyGen reads bytes 0 to 63 of seeds, X25519Public bytes 64 to
        // 95. After false, some fields are still unset.
        return sha3::Hash(sha3::Kind::Shake256, {{sk, kSecretKeySize}}, seeds, sizeof seeds) &&
               mlkem768::KeyGen(seeds, ek, dk) && crypto::X25519Public(skX(), pkX);
    }
};

bool Combine(const std::uint8_t ssM[32], const std::uint8_t ssX[32], const std::uint8_t ctX[32],
             const std::uint8_t pkX[32], std::uint8_t ss[kSharedSecretSize])
{
    // Hashes 4 * 32 + 6 = 134 bytes; changing the order of the parts changes the secret.
    return sha3::Hash(sha3::Kind::Sha3_256,
                      {{ssM, 32}, {ssX, 32}, {ctX, 32}, {pkX, 32}, {kLabel, sizeof kLabel}}, ss, kSharedSecretSize);
}

// X25519 that fails on an all-zero result. Whether the result is all zeros
// is public: it only is for a public value of low order.
bool X25519(const std::uint8_t scalar[32], const std::uint8_t point[32], std::uint8_t out[32])
{
    // Being volatile, the result is stored and read back, so the value returned comes from the
    // memory that was marked.
    volatile bool ok = crypto::X25519Shared(scalar, point, out);
    MarkPublic(const_cast<bool*>(&ok), sizeof ok);
    return ok;
}

struct Shared {
    std::uint8_t ssM[32];
    std::uint8_t ssX[32];
    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { OPENSSL_cleanse(this, sizeof *this); }
};

}  // namespace

bool PublicKey(const std::uint8_t sk[kSecretKeySize], std::uint8_t pk[kPublicKeySize])
{
    Expanded e;
    if (!e.From(sk)) return false;
    std::memcpy(pk, e.ek, kMlKemPk);
    std::memcpy(pk + kMlKemPk, e.pkX, 32);
    MarkPublic(pk, kPublicKeySize);  // a public key, for all that a secret made it
    return true;
}

KemResult Encapsulate(const std::uint8_t pk[kPublicKeySize], const std::uint8_t eseed[kEncapsulationSeedSize],
                      std::uint8_t ct[kCiphertextSize], std::uint8_t ss[kSharedSecretSize])
{
    const std::uint8_t* pkX = pk + kMlKemPk;
    const std::uint8_t* ekX = eseed + 32;
    Shared s;
    // ML-KEM takes the first 32 bytes of eseed, X25519 the rest as its scalar. Each later step
    // runs only while r is Ok, so the first failure is the one reported.
    KemResult r = mlkem768::Encaps(pk, eseed, ct, s.ssM);
    if (r == KemResult::Ok && !crypto::X25519Public(ekX, ct + kMlKemCt)) r = KemResult::Failed;
    if (r == KemResult::Ok && !X25519(ekX, pkX, s.ssX)) r = KemResult::BadKey;
    if (r == KemResult::Ok && !Combine(s.ssM, s.ssX, ct + kMlKemCt, pkX, ss)) r = KemResult::Failed;
    // No half-made ciphertext or secret is left with the caller.
    if (r != KemResult::Ok) {
        OPENSSL_cleanse(ct, kCiphertextSize);
        OPENSSL_cleanse(ss, kSharedSecretSize);
    }
    return r;
}

KemResult Encapsulate(const std::uint8_t pk[kPublicKeySize], std::uint8_t ct[kCiphertextSize],
                      std::uint8_t ss[kSharedSecretSize])
{
    std::uint8_t eseed[kEncapsulationSeedSize];
    if (!crypto::RandomBytes(eseed, sizeof eseed)) return KemResult::Failed;
    const KemResult r = Encapsulate(pk, eseed, ct, ss);
    // The seed determines both shared secrets, so it is wiped whatever the outcome.
    OPENSSL_cleanse(eseed, sizeof eseed);
    return r;
}

KemResult Decapsulate(const std::uint8_t sk[kSecretKeySize], const std::uint8_t ct[kCiphertextSize],
                      std::uint8_t ss[kSharedSecretSize])
{
    const std::uint8_t* ctX = ct + kMlKemCt;
    Expanded e;
    Shared s;
    KemResult r = e.From(sk) ? mlkem768::Decaps(e.dk, ct, s.ssM) : KemResult::Failed;
    if (r == KemResult::Ok && !X25519(e.skX(), ctX, s.ssX)) r = KemResult::BadCiphertext;
    // Uses the public value recomputed from the seed, which must equal the one the sender read
    // from pk.
    if (r == KemResult::Ok && !Combine(s.ssM, s.ssX, ctX, e.pkX, ss)) r = KemResult::Failed;
    if (r != KemResult::Ok) OPENSSL_cleanse(ss, kSharedSecretSize);
    return r;
}

}  // namespace age::xwing

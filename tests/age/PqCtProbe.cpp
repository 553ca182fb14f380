// Run under valgrind's memcheck by scripts/ct-check.sh: the ML-KEM-768 and
// X-Wing secrets (seed, decapsulation key, message, X-Wing secret key) and
// the secret keys written as Bech32 strings are marked undefined, so memcheck reports every branch and every memory index
// that depends on them, the way ctgrind does. What is public by design (the
// encapsulation key, the ciphertext, the public half of the decapsulation
// key) is marked defined again where it leaves the secret side. Outputs are
// checked for sense at the end, so the run is real work.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "age/Bech32.h"
#include "age/MlKem768.h"
#include "age/PqKeys.h"
#include "age/X25519.h"
#include "age/XWing.h"

namespace {

namespace mlkem = age::mlkem768;

void Secret(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
void Public(const void* p, std::size_t n) { VALGRIND_MAKE_MEM_DEFINED(p, n); }

int MlKem()
{
    std::uint8_t seed[mlkem::kSeedSize], m[32], ek[mlkem::kEncapsulationKeySize], dk[mlkem::kDecapsulationKeySize],
        ct[mlkem::kCiphertextSize], ss[32], back[32], rejected[32];
    for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::memset(m, 0x5c, sizeof m);
    Secret(seed, sizeof seed);
    Secret(m, sizeof m);

    if (!mlkem::KeyGen(seed, ek, dk)) return 1;
    Public(ek, sizeof ek);
    // dk = dk_pke || ek || H(ek) || z: the middle is public.
    Public(dk + 1152, mlkem::kEncapsulationKeySize + 32);

    if (mlkem::Encaps(ek, m, ct, ss) != age::KemResult::Ok) return 2;
    Public(ct, sizeof ct);
    if (mlkem::Decaps(dk, ct, back) != age::KemResult::Ok) return 3;
    ct[100] ^= 1;  // implicit rejection
    if (mlkem::Decaps(dk, ct, rejected) != age::KemResult::Ok) return 4;

    Public(ss, sizeof ss);
    Public(back, sizeof back);
    Public(rejected, sizeof rejected);
    if (std::memcmp(ss, back, 32) != 0 || std::memcmp(ss, rejected, 32) == 0) return 5;
    return 0;
}

int XWing()
{
    std::uint8_t sk[32], eseed[64], pk[age::xwing::kPublicKeySize], ct[age::xwing::kCiphertextSize], ss[32], back[32];
    std::memset(sk, 0x21, sizeof sk);
    std::memset(eseed, 0x43, sizeof eseed);
    Secret(sk, sizeof sk);
    Secret(eseed, sizeof eseed);
    if (!age::xwing::PublicKey(sk, pk)) return 11;
    Public(pk, sizeof pk);
    if (age::xwing::Encapsulate(pk, eseed, ct, ss) != age::KemResult::Ok) return 12;
    Public(ct, sizeof ct);
    if (age::xwing::Decapsulate(sk, ct, back) != age::KemResult::Ok) return 13;
    Public(ss, sizeof ss);
    Public(back, sizeof back);
    return std::memcmp(ss, back, 32) == 0 ? 0 : 14;
}

// A secret key written as its string and read back: Bech32's data part
// (the key) is undefined from the key to the text and back; only the hrp,
// the separator and whether the text is valid are public.
int KeyStrings()
{
    std::uint8_t key[32];
    for (std::size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<std::uint8_t>(i * 29 + 3);
    Secret(key, sizeof key);
    const age::SecretText text = age::bech32::Encode("AGE-SECRET-KEY-", key, sizeof key);
    Public(text.data(), 16);  // "AGE-SECRET-KEY-1"
    const auto back = age::bech32::DecodeSecret(age::View(text), "AGE-SECRET-KEY-");
    if (!back || back->data.size() != sizeof key) return 21;
    // The identity as a key file gives it: read, then written again.
    const auto identity = age::X25519Identity::Parse(age::View(text));
    if (!identity) return 22;
    const age::SecretText again = identity->Encode();
    Public(back->data.data(), back->data.size());
    Public(key, sizeof key);
    Public(again.data(), again.size());
    Public(text.data(), text.size());
    if (std::memcmp(back->data.data(), key, sizeof key) != 0 || again != text) return 23;
    // A post-quantum identity's string, read.
    std::uint8_t seed[age::xwing::kSecretKeySize];
    std::memset(seed, 0x3c, sizeof seed);
    Secret(seed, sizeof seed);
    const age::SecretText pq = age::bech32::Encode("AGE-SECRET-KEY-PQ-", seed, sizeof seed);
    Public(pq.data(), 19);
    if (!age::PqIdentity::Parse(age::View(pq))) return 24;
    return 0;
}

}  // namespace

int main()
{
    int r = MlKem();
    if (r == 0) r = XWing();
    if (r == 0) r = KeyStrings();
    if (r != 0) std::fprintf(stderr, "the probe's results are wrong (%d)\n", r);
    return r;
}

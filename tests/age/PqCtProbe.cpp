// Run under valgrind's memcheck by scripts/ct-check.sh: the ML-KEM-768 and
// X-Wing secrets (seed, decapsulation key, message, X-Wing secret key) are
// marked undefined, so memcheck reports every branch and every memory index
// that depends on them, the way ctgrind does. What is public by design (the
// encapsulation key, the ciphertext, the public half of the decapsulation
// key) is marked defined again where it leaves the secret side. Outputs are
// checked for sense at the end, so the run is real work.
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "age/MlKem768.h"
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

}  // namespace

int main()
{
    int r = MlKem();
    if (r == 0) r = XWing();
    if (r != 0) std::fprintf(stderr, "the probe's results are wrong (%d)\n", r);
    return r;
}

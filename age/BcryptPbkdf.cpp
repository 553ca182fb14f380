#include "BcryptPbkdf.h"

namespace age {

// Nearly all the time goes to the S-box scans, which take as many lanes as
// the vectors have: a copy for each width, chosen when the program starts,
// with everything it calls compiled into it.
// clang (the fuzzer's build) cannot combine the two: it gets one copy.
#if defined(__clang__)
#define VEILBOX_WIDEST_VECTORS
#else
#define VEILBOX_WIDEST_VECTORS __attribute__((target_clones("avx512f", "avx2", "default"), flatten))
#endif

VEILBOX_WIDEST_VECTORS bool BcryptPbkdf(const std::uint8_t* pass, std::size_t passSize, const std::uint8_t* salt,
                                        std::size_t saltSize, unsigned rounds, std::uint8_t* key, std::size_t keySize,
                                        const CancelCheck& cancelled)
{
    return BcryptPbkdfWith(pass, passSize, salt, saltSize, rounds, key, keySize, blowfish::ScanLookup{}, cancelled);
}

VEILBOX_WIDEST_VECTORS void BcryptHashOnce(const std::uint8_t passDigest[64], const std::uint8_t saltDigest[64],
                                           std::uint8_t out[kBcryptHashSize])
{
    BcryptHash(passDigest, saltDigest, out);
}

}  // namespace age

#include "BcryptPbkdf.h"

namespace age {

// Nearly all the time goes to the S-box scans, which take as many lanes as
// the vectors have: a copy for each width, with everything it calls
// compiled into it. The AVX2 copy opens a key about 2.4 times as fast as
// plain SSE2 (bench/KdfBench.cpp, processor time). There is no AVX-512 copy,
// though one ran 2.2 times as fast again: every copy of secret code is
// checked for constant time under valgrind, which runs no AVX-512 code, and
// a copy nothing can check does not ship.
// clang (the fuzzer's build) does not inline into them: there every width
// runs the one copy.
#if defined(__clang__)
#define VEILBOX_VECTORS(isa)
#else
#define VEILBOX_VECTORS(isa) __attribute__((target(isa), flatten))
#endif

namespace {

#define VEILBOX_BCRYPT_COPY(name, isa)                                                                             \
    VEILBOX_VECTORS(isa)                                                                                           \
    bool name(const std::uint8_t* pass, std::size_t passSize, const std::uint8_t* salt, std::size_t saltSize,      \
              unsigned rounds, std::uint8_t* key, std::size_t keySize, const CancelCheck& cancelled)               \
    {                                                                                                              \
        return BcryptPbkdfWith(pass, passSize, salt, saltSize, rounds, key, keySize, blowfish::ScanLookup{},      \
                               cancelled);                                                                         \
    }
VEILBOX_BCRYPT_COPY(WithAvx2, "avx2")
VEILBOX_BCRYPT_COPY(WithSse2, "sse2")

VectorWidth Widest()
{
    static const VectorWidth widest = CanRun(VectorWidth::Avx2) ? VectorWidth::Avx2 : VectorWidth::Sse2;
    return widest;
}

}  // namespace

bool CanRun(VectorWidth width)
{
    __builtin_cpu_init();  // may come before libgcc's own constructor
    switch (width) {
    case VectorWidth::Avx2: return __builtin_cpu_supports("avx2");
    case VectorWidth::Sse2: return true;
    }
    return false;
}

bool BcryptPbkdfCopy(VectorWidth width, const std::uint8_t* pass, std::size_t passSize, const std::uint8_t* salt,
                     std::size_t saltSize, unsigned rounds, std::uint8_t* key, std::size_t keySize,
                     const CancelCheck& cancelled)
{
    if (!CanRun(width)) return false;
    switch (width) {
    case VectorWidth::Avx2: return WithAvx2(pass, passSize, salt, saltSize, rounds, key, keySize, cancelled);
    case VectorWidth::Sse2: return WithSse2(pass, passSize, salt, saltSize, rounds, key, keySize, cancelled);
    }
    return false;
}

bool BcryptPbkdf(const std::uint8_t* pass, std::size_t passSize, const std::uint8_t* salt, std::size_t saltSize,
                 unsigned rounds, std::uint8_t* key, std::size_t keySize, const CancelCheck& cancelled)
{
    return BcryptPbkdfCopy(Widest(), pass, passSize, salt, saltSize, rounds, key, keySize, cancelled);
}

void BcryptHashOnce(const std::uint8_t passDigest[64], const std::uint8_t saltDigest[64],
                    std::uint8_t out[kBcryptHashSize])
{
    BcryptHash(passDigest, saltDigest, out);
}

}  // namespace age

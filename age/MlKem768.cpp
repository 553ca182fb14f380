#include "MlKem768.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <vector>

#include "Crypto.h"
#include "MarkPublic.h"
#include "Sha3.h"

namespace age::mlkem768 {

namespace {

using sha3::Kind;

constexpr std::uint32_t kQ = 3329;
constexpr int kK = 3;
constexpr std::size_t kPolyBytes = 384;            // 256 coefficients of 12 bits
constexpr std::size_t kPkeKeyBytes = kK * kPolyBytes;  // 1152
constexpr std::size_t kUBytes = 320;               // 256 coefficients of 10 bits
constexpr std::size_t kPrfBytes = 128;             // eta = 2 for every noise draw
// SHAKE-128 drawn for one matrix entry before looking: five blocks, enough
// except with probability about 2^-128 (an entry needs 480 bytes on
// average).
constexpr std::size_t kSampleDraw = 5 * 168;

struct Poly {
    std::uint16_t c[256];
};

// --- Arithmetic modulo q, without branches or divisions ---------------------

// Keeps a value the optimiser must not reason about, so that the masks built
// from it stay arithmetic instead of turning into jumps.
inline std::uint32_t Opaque(std::uint32_t v)
{
    __asm__("" : "+r"(v));
    return v;
}

// a - q when a >= q, for a < 2q.
inline std::uint32_t Csub(std::uint32_t a)
{
    a -= kQ;
    return a + (kQ & (0u - (a >> 31)));
}

// x mod q for any 32-bit x: Barrett's quotient is at most one short.
inline std::uint32_t Reduce(std::uint32_t x)
{
    const auto t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 1290167u) >> 32);
    return Csub(x - t * kQ);
}

inline std::uint16_t Add(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(Csub(a + b)); }
inline std::uint16_t Sub(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(Csub(a + kQ - b)); }
inline std::uint16_t Mul(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint16_t>(Reduce(a * b)); }

constexpr std::uint32_t BitRev7(std::uint32_t i)
{
    std::uint32_t r = 0;
    for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1u) << (6 - b);
    return r;
}

// 17^BitRev7(i), and 17^(2 BitRev7(i) + 1) for the base-case products;
// computed by the compiler.
constexpr std::array<std::uint16_t, 128> PowersOf17(bool odd)
{
    std::array<std::uint16_t, 128> out{};
    for (std::uint32_t i = 0; i < 128; ++i) {
        const std::uint32_t e = odd ? 2 * BitRev7(i) + 1 : BitRev7(i);
        std::uint32_t r = 1;
        for (std::uint32_t k = 0; k < e; ++k) r = r * 17 % kQ;
        out[i] = static_cast<std::uint16_t>(r);
    }
    return out;
}
constexpr std::array<std::uint16_t, 128> kZetas = PowersOf17(false);
constexpr std::array<std::uint16_t, 128> kGammas = PowersOf17(true);
constexpr std::uint32_t kInv128 = 3303;  // 128^-1 mod q

void Ntt(Poly& f)
{
    int i = 1;
    for (int len = 128; len >= 2; len >>= 1)
        for (int start = 0; start < 256; start += 2 * len) {
            const std::uint32_t zeta = kZetas[i++];
            for (int j = start; j < start + len; ++j) {
                const std::uint32_t t = Mul(zeta, f.c[j + len]);
                f.c[j + len] = Sub(f.c[j], t);
                f.c[j] = Add(f.c[j], t);
            }
        }
}

void InvNtt(Poly& f)
{
    int i = 127;
    for (int len = 2; len <= 128; len <<= 1)
        for (int start = 0; start < 256; start += 2 * len) {
            const std::uint32_t zeta = kZetas[i--];
            for (int j = start; j < start + len; ++j) {
                const std::uint32_t t = f.c[j];
                f.c[j] = Add(t, f.c[j + len]);
                f.c[j + len] = Mul(zeta, Sub(f.c[j + len], t));
            }
        }
    for (auto& x : f.c) x = Mul(x, kInv128);
}

// acc += a * b in the NTT domain (pairs of degree-one products).
void MulAcc(Poly& acc, const Poly& a, const Poly& b)
{
    for (int i = 0; i < 128; ++i) {
        const std::uint32_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1], b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
        const std::uint32_t c0 = Reduce(a0 * b0 + Reduce(a1 * b1) * kGammas[i]);
        const std::uint32_t c1 = Reduce(a0 * b1 + a1 * b0);
        acc.c[2 * i] = Add(acc.c[2 * i], c0);
        acc.c[2 * i + 1] = Add(acc.c[2 * i + 1], c1);
    }
}

void AddTo(Poly& r, const Poly& a)
{
    for (int i = 0; i < 256; ++i) r.c[i] = Add(r.c[i], a.c[i]);
}

// --- Encodings ---------------------------------------------------------------

// d bits a coefficient, least significant first.
void Encode(const Poly& f, int d, std::uint8_t* out)
{
    std::uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < 256; ++i) {
        acc |= static_cast<std::uint32_t>(f.c[i]) << bits;
        bits += d;
        while (bits >= 8) {
            *out++ = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
}

void Decode(const std::uint8_t* in, int d, Poly& f)
{
    const std::uint32_t mask = (1u << d) - 1;
    std::uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < 256; ++i) {
        while (bits < d) {
            acc |= static_cast<std::uint32_t>(*in++) << bits;
            bits += 8;
        }
        f.c[i] = static_cast<std::uint16_t>(acc & mask);
        acc >>= d;
        bits -= d;
    }
}

// 12-bit values taken modulo q (one subtraction suffices below 4096).
void Decode12(const std::uint8_t* in, Poly& f)
{
    Decode(in, 12, f);
    for (auto& x : f.c) x = static_cast<std::uint16_t>(Csub(x));
}

// round(2^d x / q) mod 2^d = floor((2^d x + 1664) / q) mod 2^d, the division
// done as a product: (y * 2580335) >> 33 equals y / q for every y below 2^22.
inline std::uint16_t CompressOne(std::uint32_t x, int d)
{
    const std::uint64_t y = (static_cast<std::uint64_t>(x) << d) + 1664;
    return static_cast<std::uint16_t>(((y * 2580335u) >> 33) & ((1u << d) - 1));
}

inline std::uint16_t DecompressOne(std::uint32_t y, int d)
{
    return static_cast<std::uint16_t>((y * kQ + (1u << (d - 1))) >> d);
}

// --- Sampling ----------------------------------------------------------------

// The centred binomial distribution with eta = 2 from 128 bytes.
void Cbd2(const std::uint8_t buf[kPrfBytes], Poly& f)
{
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t nib = (buf[i >> 1] >> ((i & 1) << 2)) & 0xF;
        const std::uint32_t x = (nib & 1) + ((nib >> 1) & 1);
        const std::uint32_t y = ((nib >> 2) & 1) + ((nib >> 3) & 1);
        f.c[i] = static_cast<std::uint16_t>(Csub(x + kQ - y));
    }
}

bool Prf(sha3::Keccak& k, const std::uint8_t s[32], std::uint8_t n, std::uint8_t out[kPrfBytes])
{
    return k.Hash(Kind::Shake256, {{s, 32}, {&n, 1}}, out, kPrfBytes);
}

// Rejection sampling of a matrix entry from public data (rho), so its
// branches and its length do not matter. OpenSSL 3.0 reads SHAKE output in
// one call only: when the first draw runs out, a longer one is read from
// the start and the walk goes on where it stopped.
bool SampleNtt(sha3::Keccak& k, const std::uint8_t seed[34], std::size_t draw, std::uint16_t out[256])
{
    std::uint8_t local[kSampleDraw];
    std::vector<std::uint8_t> more;
    std::size_t size = draw < 3 ? 3 : draw;
    std::uint8_t* buf = local;
    if (size > sizeof local) {
        more.resize(size);
        buf = more.data();
    }
    if (!k.Hash(Kind::Shake128, {{seed, 34}}, buf, size)) return false;
    std::size_t pos = 0;
    int j = 0;
    while (j < 256) {
        if (pos + 3 > size) {
            size *= 2;
            more.resize(size);
            buf = more.data();
            if (!k.Hash(Kind::Shake128, {{seed, 34}}, buf, size)) return false;
        }
        const std::uint32_t d1 = buf[pos] | ((buf[pos + 1] & 0xFu) << 8);
        const std::uint32_t d2 = (buf[pos + 1] >> 4) | (static_cast<std::uint32_t>(buf[pos + 2]) << 4);
        pos += 3;
        if (d1 < kQ) out[j++] = static_cast<std::uint16_t>(d1);
        if (d2 < kQ && j < 256) out[j++] = static_cast<std::uint16_t>(d2);
    }
    return true;
}

// A[i][j] from rho || j || i, or its transpose.
bool GenMatrix(sha3::Keccak& k, const std::uint8_t rho[32], bool transposed, Poly a[kK][kK])
{
    std::uint8_t seed[34];
    std::memcpy(seed, rho, 32);
    for (int i = 0; i < kK; ++i)
        for (int j = 0; j < kK; ++j) {
            seed[32] = static_cast<std::uint8_t>(transposed ? i : j);
            seed[33] = static_cast<std::uint8_t>(transposed ? j : i);
            if (!SampleNtt(k, seed, kSampleDraw, a[i][j].c)) return false;
        }
    return true;
}

// --- K-PKE -------------------------------------------------------------------

// Every secret intermediate of one operation, wiped when it ends, whichever
// way it ends.
template <class T>
struct Wiped : T {
    Wiped() : T{} {}
    ~Wiped() { OPENSSL_cleanse(static_cast<T*>(this), sizeof(T)); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
};

struct EncryptWork {
    Poly t[kK], y[kK], e1[kK], e2, u[kK], v, mu, packed;
    std::uint8_t prf[kPrfBytes];
};

bool PkeEncrypt(sha3::Keccak& k, const std::uint8_t ek[kEncapsulationKeySize], const std::uint8_t m[32],
                const std::uint8_t r[32], std::uint8_t ct[kCiphertextSize])
{
    Wiped<EncryptWork> w;
    Poly at[kK][kK];
    for (int i = 0; i < kK; ++i) Decode12(ek + i * kPolyBytes, w.t[i]);
    if (!GenMatrix(k, ek + kPkeKeyBytes, true, at)) return false;
    std::uint8_t n = 0;
    for (int i = 0; i < kK; ++i) {
        if (!Prf(k, r, n++, w.prf)) return false;
        Cbd2(w.prf, w.y[i]);
    }
    for (int i = 0; i < kK; ++i) {
        if (!Prf(k, r, n++, w.prf)) return false;
        Cbd2(w.prf, w.e1[i]);
    }
    if (!Prf(k, r, n, w.prf)) return false;
    Cbd2(w.prf, w.e2);
    for (auto& y : w.y) Ntt(y);

    for (int i = 0; i < kK; ++i) {
        for (int j = 0; j < kK; ++j) MulAcc(w.u[i], at[i][j], w.y[j]);
        InvNtt(w.u[i]);
        AddTo(w.u[i], w.e1[i]);
    }
    for (int j = 0; j < kK; ++j) MulAcc(w.v, w.t[j], w.y[j]);
    InvNtt(w.v);
    AddTo(w.v, w.e2);
    // Decompress_1 of the message: a set bit is round(q / 2).
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t bit = (m[i >> 3] >> (i & 7)) & 1u;
        w.mu.c[i] = static_cast<std::uint16_t>((0u - bit) & 1665u);
    }
    AddTo(w.v, w.mu);

    for (int i = 0; i < kK; ++i) {
        for (int c = 0; c < 256; ++c) w.packed.c[c] = CompressOne(w.u[i].c[c], 10);
        Encode(w.packed, 10, ct + i * kUBytes);
    }
    for (int c = 0; c < 256; ++c) w.packed.c[c] = CompressOne(w.v.c[c], 4);
    Encode(w.packed, 4, ct + kK * kUBytes);
    return true;
}

struct DecryptWork {
    Poly u[kK], v, s[kK], w;
};

void PkeDecrypt(const std::uint8_t dkPke[kPkeKeyBytes], const std::uint8_t ct[kCiphertextSize], std::uint8_t m[32])
{
    Wiped<DecryptWork> w;
    for (int i = 0; i < kK; ++i) {
        Decode(ct + i * kUBytes, 10, w.u[i]);
        for (auto& x : w.u[i].c) x = DecompressOne(x, 10);
        Ntt(w.u[i]);
    }
    Decode(ct + kK * kUBytes, 4, w.v);
    for (auto& x : w.v.c) x = DecompressOne(x, 4);
    for (int i = 0; i < kK; ++i) Decode12(dkPke + i * kPolyBytes, w.s[i]);
    for (int j = 0; j < kK; ++j) MulAcc(w.w, w.s[j], w.u[j]);
    InvNtt(w.w);
    std::memset(m, 0, 32);
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t bit = CompressOne(Sub(w.v.c[i], w.w.c[i]), 1);
        m[i >> 3] = static_cast<std::uint8_t>(m[i >> 3] | (bit << (i & 7)));
    }
}

struct KeyGenWork {
    std::uint8_t dk[33];
    std::uint8_t rhoSigma[64];
    std::uint8_t prf[kPrfBytes];
    Poly s[kK], e[kK], t[kK];
};

bool KeyGenInto(const std::uint8_t seed[kSeedSize], std::uint8_t ek[kEncapsulationKeySize],
                std::uint8_t dk[kDecapsulationKeySize])
{
    sha3::Keccak k;
    Wiped<KeyGenWork> w;
    Poly a[kK][kK];
    // G(d || k): the parameter set is hashed in with the seed.
    std::memcpy(w.dk, seed, 32);
    w.dk[32] = kK;
    if (!k.Hash(Kind::Sha3_512, {{w.dk, 33}}, w.rhoSigma, 64)) return false;
    const std::uint8_t* rho = w.rhoSigma;
    const std::uint8_t* sigma = w.rhoSigma + 32;
    MarkPublic(rho, 32);  // part of the public key
    if (!GenMatrix(k, rho, false, a)) return false;
    std::uint8_t n = 0;
    for (auto& s : w.s) {
        if (!Prf(k, sigma, n++, w.prf)) return false;
        Cbd2(w.prf, s);
        Ntt(s);
    }
    for (auto& e : w.e) {
        if (!Prf(k, sigma, n++, w.prf)) return false;
        Cbd2(w.prf, e);
        Ntt(e);
    }
    for (int i = 0; i < kK; ++i) {
        w.t[i] = w.e[i];
        for (int j = 0; j < kK; ++j) MulAcc(w.t[i], a[i][j], w.s[j]);
        Encode(w.t[i], 12, ek + i * kPolyBytes);
    }
    std::memcpy(ek + kPkeKeyBytes, rho, 32);

    for (int i = 0; i < kK; ++i) Encode(w.s[i], 12, dk + i * kPolyBytes);
    std::memcpy(dk + kPkeKeyBytes, ek, kEncapsulationKeySize);
    if (!k.Hash(Kind::Sha3_256, {{ek, kEncapsulationKeySize}}, dk + kPkeKeyBytes + kEncapsulationKeySize, 32))
        return false;
    std::memcpy(dk + kPkeKeyBytes + kEncapsulationKeySize + 32, seed + 32, 32);
    MarkPublic(ek, kEncapsulationKeySize);
    MarkPublic(dk + kPkeKeyBytes, kEncapsulationKeySize + 32);  // ek || H(ek)
    return true;
}

struct EncapsWork {
    std::uint8_t mh[64];  // m || H(ek)
    std::uint8_t kr[64];  // K || r
};

struct DecapsWork {
    std::uint8_t mh[64];  // m' || h
    std::uint8_t kr[64];  // K' || r'
    std::uint8_t rejection[32];
    std::uint8_t again[kCiphertextSize];
};

}  // namespace

bool KeyGen(const std::uint8_t seed[kSeedSize], std::uint8_t ek[kEncapsulationKeySize],
            std::uint8_t dk[kDecapsulationKeySize])
{
    if (KeyGenInto(seed, ek, dk)) return true;
    OPENSSL_cleanse(ek, kEncapsulationKeySize);
    OPENSSL_cleanse(dk, kDecapsulationKeySize);
    return false;
}

bool CheckEncapsulationKey(const std::uint8_t ek[kEncapsulationKeySize])
{
    // Public data: a plain scan.
    Poly t;
    for (int i = 0; i < kK; ++i) {
        Decode(ek + i * kPolyBytes, 12, t);
        for (const auto x : t.c)
            if (x >= kQ) return false;
    }
    return true;
}

KemResult Encaps(const std::uint8_t ek[kEncapsulationKeySize], const std::uint8_t m[kMessageSize],
                 std::uint8_t ct[kCiphertextSize], std::uint8_t ss[kSharedSecretSize])
{
    if (!CheckEncapsulationKey(ek)) return KemResult::BadKey;
    sha3::Keccak k;
    Wiped<EncapsWork> w;
    std::memcpy(w.mh, m, 32);
    if (k.Hash(Kind::Sha3_256, {{ek, kEncapsulationKeySize}}, w.mh + 32, 32) &&
        k.Hash(Kind::Sha3_512, {{w.mh, 64}}, w.kr, 64) && PkeEncrypt(k, ek, m, w.kr + 32, ct)) {
        std::memcpy(ss, w.kr, 32);
        return KemResult::Ok;
    }
    OPENSSL_cleanse(ct, kCiphertextSize);
    OPENSSL_cleanse(ss, kSharedSecretSize);
    return KemResult::Failed;
}

KemResult Encaps(const std::uint8_t ek[kEncapsulationKeySize], std::uint8_t ct[kCiphertextSize],
                 std::uint8_t ss[kSharedSecretSize])
{
    std::uint8_t m[kMessageSize];
    if (!crypto::RandomBytes(m, sizeof m)) return KemResult::Failed;
    const KemResult r = Encaps(ek, m, ct, ss);
    OPENSSL_cleanse(m, sizeof m);
    return r;
}

KemResult Decaps(const std::uint8_t dk[kDecapsulationKeySize], const std::uint8_t ct[kCiphertextSize],
                 std::uint8_t ss[kSharedSecretSize])
{
    const std::uint8_t* dkPke = dk;
    const std::uint8_t* ek = dk + kPkeKeyBytes;
    const std::uint8_t* h = ek + kEncapsulationKeySize;
    const std::uint8_t* z = h + 32;
    sha3::Keccak k;
    std::uint8_t hashed[32];
    if (!k.Hash(Kind::Sha3_256, {{ek, kEncapsulationKeySize}}, hashed, 32)) return KemResult::Failed;
    // The hash check: the key's public half is public, so may be compared
    // plainly.
    if (std::memcmp(hashed, h, 32) != 0) return KemResult::BadKey;

    Wiped<DecapsWork> w;
    PkeDecrypt(dkPke, ct, w.mh);
    std::memcpy(w.mh + 32, h, 32);
    if (!k.Hash(Kind::Sha3_512, {{w.mh, 64}}, w.kr, 64) ||
        !k.Hash(Kind::Shake256, {{z, 32}, {ct, kCiphertextSize}}, w.rejection, 32) ||
        !PkeEncrypt(k, ek, w.mh, w.kr + 32, w.again)) {
        OPENSSL_cleanse(ss, kSharedSecretSize);
        return KemResult::Failed;
    }
    // Every byte compared (no stop at the first difference or at a zero),
    // then K' or the rejection secret taken through a mask.
    std::uint32_t diff = 0;
    for (std::size_t i = 0; i < kCiphertextSize; ++i) diff |= static_cast<std::uint32_t>(ct[i] ^ w.again[i]);
    const auto keep = static_cast<std::uint8_t>((Opaque(diff) - 1) >> 8);  // 0xFF when equal
    for (std::size_t i = 0; i < kSharedSecretSize; ++i)
        ss[i] = static_cast<std::uint8_t>(w.rejection[i] ^ (keep & (w.kr[i] ^ w.rejection[i])));
    return KemResult::Ok;
}

namespace detail {

bool SampleNtt(const std::uint8_t seed[34], std::size_t firstDraw, std::uint16_t out[256])
{
    sha3::Keccak k;
    return mlkem768::SampleNtt(k, seed, firstDraw, out);
}

std::uint16_t Compress(std::uint16_t x, int d) { return CompressOne(x, d); }
std::uint16_t Decompress(std::uint16_t y, int d) { return DecompressOne(y, d); }

}  // namespace detail

}  // namespace age::mlkem768

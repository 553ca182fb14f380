// The accumulated ML-KEM-768 check over many random tests, as a program
// run by hand (too long for the test command, which runs 10,000): one
// SHAKE-128 of the empty string is the source of d, z, m and an invalid
// ciphertext for each test; a second SHAKE-128 takes ek, dk, ct, K and the
// rejection secret; its first 32 bytes are compared with the known value.
//
//   veilbox_mlkem_accumulated [TESTS]     (1,000,000 by default)
//
// OpenSSL 3.0 cannot read SHAKE output in steps, and 1,000,000 tests draw
// 1.18 GB, so both sponges here are a Keccak of this file's own (FIPS 202),
// which also makes the harness independent of the code under test.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "age/MlKem768.h"

namespace {

namespace mlkem = age::mlkem768;

class Shake128 {
public:
    void Absorb(const std::uint8_t* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            Xor(pos_, p[i]);
            if (++pos_ == kRate) {
                Permute();
                pos_ = 0;
            }
        }
    }
    void Squeeze(std::uint8_t* out, std::size_t n)
    {
        if (!squeezing_) {
            Xor(pos_, 0x1F);
            Xor(kRate - 1, 0x80);
            Permute();
            pos_ = 0;
            squeezing_ = true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (pos_ == kRate) {
                Permute();
                pos_ = 0;
            }
            out[i] = static_cast<std::uint8_t>(lanes_[pos_ / 8] >> (8 * (pos_ % 8)));
            ++pos_;
        }
    }

private:
    static constexpr std::size_t kRate = 168;
    void Xor(std::size_t at, std::uint8_t b) { lanes_[at / 8] ^= static_cast<std::uint64_t>(b) << (8 * (at % 8)); }

    static std::uint64_t Rol(std::uint64_t x, int n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

    // Keccak-f[1600]: theta, rho and pi, chi, iota over 24 rounds.
    void Permute()
    {
        static const std::uint64_t kRc[24] = {
            0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000, 0x000000000000808b,
            0x0000000080000001, 0x8000000080008081, 0x8000000000008009, 0x000000000000008a, 0x0000000000000088,
            0x0000000080008009, 0x000000008000000a, 0x000000008000808b, 0x800000000000008b, 0x8000000000008089,
            0x8000000000008003, 0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
            0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};
        static const int kRho[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};
        std::uint64_t* a = lanes_;
        for (int round = 0; round < 24; ++round) {
            std::uint64_t c[5], b[25];
            for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
            for (int x = 0; x < 5; ++x) {
                const std::uint64_t d = c[(x + 4) % 5] ^ Rol(c[(x + 1) % 5], 1);
                for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
            }
            // b[y, 2x + 3y] = rot(a[x, y], r[x, y]); lane (x, y) is a[x + 5y].
            for (int x = 0; x < 5; ++x)
                for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = Rol(a[x + 5 * y], kRho[x + 5 * y]);
            for (int y = 0; y < 25; y += 5)
                for (int x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
            a[0] ^= kRc[round];
        }
    }

    std::uint64_t lanes_[25] = {};
    std::size_t pos_ = 0;
    bool squeezing_ = false;
};

std::string Hex(const std::uint8_t* p, std::size_t n)
{
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const unsigned long tests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    // The final standard's values (the README of the vectors; both
    // reproduced with @noble/post-quantum).
    const std::map<unsigned long, std::string> known = {
        {100, "8d65b902f28edc683cebee2872962fd165a4d197c9e24ec74caa4470270df0b7"},
        {10000, "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1"},
        {1000000, "3b108396a277f2952ff3243a985c9709bcb95788c39b7b36a2c4e19d1a41e51e"},
    };
    Shake128 source, acc;
    std::uint8_t first[16];
    {
        Shake128 probe;
        probe.Squeeze(first, sizeof first);
        if (Hex(first, sizeof first) != "7f9c2ba4e88f827d616045507605853e") {
            std::fprintf(stderr, "the harness's SHAKE-128 is wrong: %s\n", Hex(first, sizeof first).c_str());
            return 2;
        }
    }
    static std::uint8_t seed[64], m[32], bad[mlkem::kCiphertextSize], ek[mlkem::kEncapsulationKeySize],
        dk[mlkem::kDecapsulationKeySize], ct[mlkem::kCiphertextSize], k[32], k2[32], rejected[32];
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long t = 0; t < tests; ++t) {
        source.Squeeze(seed, 64);
        source.Squeeze(m, 32);
        source.Squeeze(bad, sizeof bad);
        if (!mlkem::KeyGen(seed, ek, dk) || mlkem::Encaps(ek, m, ct, k) != age::KemResult::Ok ||
            mlkem::Decaps(dk, ct, k2) != age::KemResult::Ok || std::memcmp(k, k2, 32) != 0 ||
            mlkem::Decaps(dk, bad, rejected) != age::KemResult::Ok) {
            std::fprintf(stderr, "test %lu failed\n", t);
            return 1;
        }
        acc.Absorb(ek, sizeof ek);
        acc.Absorb(dk, sizeof dk);
        acc.Absorb(ct, sizeof ct);
        acc.Absorb(k, sizeof k);
        acc.Absorb(rejected, sizeof rejected);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::uint8_t out[32];
    acc.Squeeze(out, sizeof out);
    const std::string got = Hex(out, sizeof out);
    std::printf("%lu tests in %.1f s: %s\n", tests, seconds, got.c_str());
    const auto it = known.find(tests);
    if (it == known.end()) {
        std::printf("no known value for this count\n");
        return 0;
    }
    std::printf("%s\n", got == it->second ? "matches the known value" : ("differs from the known value " + it->second).c_str());
    return got == it->second ? 0 : 1;
}

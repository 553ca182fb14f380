// What opening a locked OpenSSH key costs: bcrypt-pbkdf with 16 rounds and
// 48 bytes out (an AES-256 key and IV), as ssh-keygen of OpenSSH 9.2 writes
// keys. The constant-time derivation the library runs (S-box lookups that
// read the whole box, in the copy for this processor's widest vectors)
// against the same compiled for plain SSE2 and for AVX2, and against plain
// indexing of the S-boxes, which is quicker but lets the passphrase choose
// addresses. Read as ratios to "indexed" in the same run.
#include <benchmark/benchmark.h>

#include "age/BcryptPbkdf.h"

namespace {

constexpr unsigned kRounds = 16;
const std::uint8_t kPassphrase[] = "correct horse battery staple";
const std::uint8_t kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct IndexedLookup {
    std::uint32_t operator()(const std::uint32_t* box, std::uint32_t index) const { return box[index]; }
};

template <class Derive>
void Run(benchmark::State& state, Derive derive)
{
    std::uint8_t key[48];
    for (auto _ : state) {
        if (!derive(key)) state.SkipWithError("derivation failed");
        benchmark::DoNotOptimize(key);
    }
}

void BM_Indexed(benchmark::State& state)
{
    Run(state, [](std::uint8_t* key) {
        return age::BcryptPbkdfWith(kPassphrase, sizeof kPassphrase - 1, kSalt, sizeof kSalt, kRounds, key, 48,
                                    IndexedLookup{});
    });
}

void BM_ScanSse2(benchmark::State& state)
{
    Run(state, [](std::uint8_t* key) {
        return age::BcryptPbkdfWith(kPassphrase, sizeof kPassphrase - 1, kSalt, sizeof kSalt, kRounds, key, 48);
    });
}

// The copy for AVX2, the widest vectors of most processors now in use.
__attribute__((target("avx2"), flatten)) bool DeriveAvx2(std::uint8_t* key)
{
    return age::BcryptPbkdfWith(kPassphrase, sizeof kPassphrase - 1, kSalt, sizeof kSalt, kRounds, key, 48);
}

void BM_ScanAvx2(benchmark::State& state)
{
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2 here");
        return;
    }
    Run(state, DeriveAvx2);
}

void BM_ScanAsShipped(benchmark::State& state)
{
    Run(state, [](std::uint8_t* key) {
        return age::BcryptPbkdf(kPassphrase, sizeof kPassphrase - 1, kSalt, sizeof kSalt, kRounds, key, 48);
    });
}

}  // namespace

BENCHMARK(BM_Indexed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ScanSse2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ScanAvx2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ScanAsShipped)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();

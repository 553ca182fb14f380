// What opening a locked OpenSSH key costs: bcrypt-pbkdf with 16 rounds and
// 48 bytes out (an AES-256 key and IV), as ssh-keygen of OpenSSH 9.2 writes
// keys. The constant-time derivation the library runs (S-box lookups that
// read the whole box), in each of its copies (SSE2, AVX2), against
// plain indexing of the S-boxes, which is quicker but lets the passphrase
// choose addresses. Read as ratios to "indexed" in the same run.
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

// Each of the library's copies (one for each vector width), as the
// processor that has its instructions runs it.
void BM_Scan(benchmark::State& state, age::VectorWidth width)
{
    if (!age::CanRun(width)) {
        state.SkipWithError("this processor does not run that copy");
        return;
    }
    Run(state, [width](std::uint8_t* key) {
        return age::BcryptPbkdfCopy(width, kPassphrase, sizeof kPassphrase - 1, kSalt, sizeof kSalt, kRounds, key, 48);
    });
}

}  // namespace

BENCHMARK(BM_Indexed)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Scan, sse2, age::VectorWidth::Sse2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_Scan, avx2, age::VectorWidth::Avx2)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();

// Throughput of the strong format's payload: encrypting and decrypting
// 1 to 8 MiB held in memory through the streaming interface (a whole file
// each round: header, X25519 wrap or unwrap, chunks), against memcpy of
// the same buffer in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "age/Age.h"

namespace {

std::vector<std::uint8_t> Plain(std::size_t size)
{
    std::vector<std::uint8_t> v(size);
    // Multiplying before the shift spreads the index over the byte values, and the cast keeps bits
    // 24 to 31 of the product: i = 1 gives 158, i = 2 gives 60. The data is the same on each run.
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    return v;
}

const age::X25519Identity& Identity()
{
    // Made on the first call and then shared, so the decrypt benchmark can open what it locked for
    // this key. Both callers ask for it before their timed loop, which keeps key generation out of
    // the figures.
    static const age::X25519Identity id = *age::X25519Identity::Generate();
    return id;
}

// Counts and drops what it is given, as a sink that costs nothing.
struct NullSink : age::Sink {
    std::size_t total = 0;
    age::Status Write(const std::uint8_t* data, std::size_t size) override
    {
        // Makes the output count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(data);
        total += size;
        return age::Status::Ok();
    }
};

constexpr std::size_t kPiece = 1u << 20;  // the engine's read size

void BM_Memcpy(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto src = Plain(n);
    std::vector<std::uint8_t> dst(n);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        // Forces the copied bytes to count as written, or the memcpy could be optimised away.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_AgeEncrypt(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto plain = Plain(n);
    age::EncryptOptions options;
    options.recipients = {std::make_shared<age::X25519Recipient>(Identity().Recipient())};
    for (auto _ : state) {
        NullSink sink;
        age::Encryptor enc(sink);
        bool ok = enc.Begin(options).ok();
        // Feeds the plaintext in pieces, 8 writes for 8 MiB; the min shortens the last one when n
        // is no multiple of kPiece.
        for (std::size_t at = 0; ok && at < n; at += kPiece)
            ok = enc.Write(plain.data() + at, std::min(kPiece, n - at)).ok();
        ok = ok && enc.Finish().ok();
        if (!ok) state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(sink.total);
    }
    // Counts plaintext bytes, not the longer encrypted output, so the rate compares directly with
    // memcpy.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_AgeDecrypt(benchmark::State& state)
{
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto plain = Plain(n);
    age::EncryptOptions eo;
    eo.recipients = {std::make_shared<age::X25519Recipient>(Identity().Recipient())};
    age::StringSink file;
    {
        // The file is locked once, outside the timing; each round then reads the same bytes
        // through a new source and decryptor.
        age::Encryptor enc(file);
        if (!enc.Begin(eo).ok() || !enc.Write(plain.data(), n).ok() || !enc.Finish().ok()) {
            state.SkipWithError("setup failed");
            return;
        }
    }
    age::DecryptOptions options;
    options.identities = {std::make_shared<age::X25519Identity>(Identity())};
    std::vector<std::uint8_t> out(kPiece);
    for (auto _ : state) {
        age::MemorySource src(file.bytes);
        age::Decryptor dec(src);
        bool ok = dec.ReadHeader().ok() && dec.Unlock(options).ok();
        std::size_t total = 0;
        // Starting got at 1 lets the loop begin; a read that succeeds with 0 bytes marks the end
        // and adds nothing to total.
        for (std::size_t got = 1; ok && got > 0; total += got) ok = dec.Read(out.data(), out.size(), got).ok();
        // Comparing total with n catches a payload that ends early without an error.
        if (!ok || total != n) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

}  // namespace

// Doubling from 1 MiB gives runs at 1, 2, 4 and 8 MiB; the three benchmarks share these sizes so
// that their rows line up.
BENCHMARK(BM_Memcpy)->RangeMultiplier(2)->Range(1 << 20, 8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeEncrypt)->RangeMultiplier(2)->Range(1 << 20, 8 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgeDecrypt)->RangeMultiplier(2)->Range(1 << 20, 8 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

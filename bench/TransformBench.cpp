// Body transform throughput over a 64 MiB buffer already in memory, against
// memcpy of the same buffer (the ceiling) and the plain byte-by-byte loop;
// and over one 1 MiB chunk that starts at an odd body position, as a layer
// step transforms it, against memcpy of 1 MiB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/layered/Keystream.h"
#include "tests/support/ReferenceKeystream.h"

namespace {

constexpr std::size_t kSize = 64u << 20;

std::vector<std::uint8_t>& Source()
{
    static std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> v(kSize);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
        return v;
    }();
    return data;
}

void BM_Memcpy(benchmark::State& state)
{
    auto& src = Source();
    std::vector<std::uint8_t> dst(kSize);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kSize);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_TransformTable(benchmark::State& state)
{
    std::vector<std::uint8_t> buf = Source();
    for (auto _ : state) {
        layered::TKeystream::EncodeBuffer(buf.data(), buf.size(), 0x5A, 0xC3);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_TransformByteLoop(benchmark::State& state)
{
    std::vector<std::uint8_t> buf = Source();
    for (auto _ : state) {
        reference::Transform(buf.data(), buf.size(), 0x5A, 0xC3, false);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

constexpr std::size_t kChunk = 1u << 20;
// Where the fourth chunk of a body starts when the writes behind the 29-byte
// header end on page boundaries: odd, and inside a block.
constexpr std::uint64_t kChunkPosition = 4 * kChunk - 29;

void BM_MemcpyChunk(benchmark::State& state)
{
    std::vector<std::uint8_t> src(Source().begin(), Source().begin() + kChunk);
    std::vector<std::uint8_t> dst(kChunk);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kChunk);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

// Arg 0 encodes, 1 decodes.
void BM_KeystreamChunkAtOddPosition(benchmark::State& state)
{
    const layered::TKeystream ks(0x5A, 0xC3);
    std::vector<std::uint8_t> buf(Source().begin(), Source().begin() + kChunk);
    const bool decode = state.range(0) != 0;
    for (auto _ : state) {
        if (decode)
            ks.Decode(buf.data(), buf.size(), kChunkPosition);
        else
            ks.Encode(buf.data(), buf.size(), kChunkPosition);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kChunk);
}

}  // namespace

BENCHMARK(BM_MemcpyChunk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystreamChunkAtOddPosition)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformByteLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Body transform throughput over a 64 MiB buffer already in memory, against
// memcpy of the same buffer (the ceiling) and the plain byte-by-byte loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MxCripto.h"
#include "ReferenceKeystream.h"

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
        TKeystream::EncodeBuffer(buf.data(), buf.size(), 0x5A, 0xC3);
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

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransformByteLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The post-quantum keys' cost: ML-KEM-768 and X-Wing key generation,
// encapsulation and decapsulation (per second in the counters), and the
// file key's wrap and unwrap for an mlkem768x25519 stanza beside an X25519
// one, the baseline of the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "age/Keys.h"
#include "age/MlKem768.h"
#include "age/PqKeys.h"
#include "age/X25519.h"
#include "age/XWing.h"

namespace {

namespace mlkem = age::mlkem768;
using Bytes = std::vector<std::uint8_t>;

// Called after the timing loop, when the iteration count is final. The rate flag makes the library
// divide that count by the measured time, so 5000 iterations in 0.25 s show as 20000 per second.
void PerSecond(benchmark::State& state)
{
    state.counters["per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Gives each ML-KEM benchmark a matching key pair, ciphertext and secret before its loop starts,
// so none of this setup is timed. The fixed seed and message make the inputs the same in every
// run.
struct MlKemFixture {
    Bytes seed = Bytes(64, 0x31), m = Bytes(32, 0x32);
    Bytes ek = Bytes(mlkem::kEncapsulationKeySize), dk = Bytes(mlkem::kDecapsulationKeySize);
    Bytes ct = Bytes(mlkem::kCiphertextSize), ss = Bytes(32);
    MlKemFixture()
    {
        mlkem::KeyGen(seed.data(), ek.data(), dk.data());
        // Must follow KeyGen, since it reads the ek written there; the ciphertext then belongs to
        // dk, which the decapsulation benchmark relies on.
        mlkem::Encaps(ek.data(), m.data(), ct.data(), ss.data());
    }
};

void BM_MlKem768KeyGen(benchmark::State& state)
{
    MlKemFixture f;
    for (auto _ : state) {
        // The same seed is expanded into the same buffers each pass, so the loop times neither
        // drawing a seed nor allocating these buffers.
        if (!mlkem::KeyGen(f.seed.data(), f.ek.data(), f.dk.data())) state.SkipWithError("keygen failed");
        benchmark::DoNotOptimize(f.dk.data());
    }
    PerSecond(state);
}

void BM_MlKem768Encaps(benchmark::State& state)
{
    MlKemFixture f;
    for (auto _ : state) {
        // This overload takes no message from the caller, unlike the call in the fixture.
        if (mlkem::Encaps(f.ek.data(), f.ct.data(), f.ss.data()) != age::KemResult::Ok)
            state.SkipWithError("encaps failed");
        benchmark::DoNotOptimize(f.ct.data());
    }
    PerSecond(state);
}

void BM_MlKem768Decaps(benchmark::State& state)
{
    MlKemFixture f;
    for (auto _ : state) {
        // Ok alone does not show that the secret is the right one: ML-KEM also returns a secret
        // for an invalid ciphertext.
        if (mlkem::Decaps(f.dk.data(), f.ct.data(), f.ss.data()) != age::KemResult::Ok)
            state.SkipWithError("decaps failed");
        benchmark::DoNotOptimize(f.ss.data());
    }
    PerSecond(state);
}

// The public key has to be derived from sk before anything is encapsulated to it, so that sk opens
// ct in the decapsulation benchmark.
struct XWingFixture {
    Bytes sk = Bytes(32, 0x41), pk = Bytes(age::xwing::kPublicKeySize), ct = Bytes(age::xwing::kCiphertextSize),
          ss = Bytes(32);
    XWingFixture()
    {
        age::xwing::PublicKey(sk.data(), pk.data());
        age::xwing::Encapsulate(pk.data(), ct.data(), ss.data());
    }
};

void BM_XWingKeyGen(benchmark::State& state)
{
    XWingFixture f;
    for (auto _ : state) {
        // Key generation is measured as deriving the public key from a fixed 32-byte secret.
        if (!age::xwing::PublicKey(f.sk.data(), f.pk.data())) state.SkipWithError("keygen failed");
        benchmark::DoNotOptimize(f.pk.data());
    }
    PerSecond(state);
}

void BM_XWingEncaps(benchmark::State& state)
{
    XWingFixture f;
    for (auto _ : state) {
        if (age::xwing::Encapsulate(f.pk.data(), f.ct.data(), f.ss.data()) != age::KemResult::Ok)
            state.SkipWithError("encaps failed");
        benchmark::DoNotOptimize(f.ct.data());
    }
    PerSecond(state);
}

void BM_XWingDecaps(benchmark::State& state)
{
    XWingFixture f;
    for (auto _ : state) {
        if (age::xwing::Decapsulate(f.sk.data(), f.ct.data(), f.ss.data()) != age::KemResult::Ok)
            state.SkipWithError("decaps failed");
        benchmark::DoNotOptimize(f.ss.data());
    }
    PerSecond(state);
}

// The stanza's wrap and unwrap (what a file adds per recipient), beside
// X25519.
const age::SecretBytes& FileKey()
{
    // Built once, on the first call, and then shared by the wrap and unwrap benchmarks, so both
    // stanza types carry the same file key.
    static const age::SecretBytes key(age::kFileKeySize, 0x5a);
    return key;
}

void BM_WrapX25519(benchmark::State& state)
{
    const auto id = *age::X25519Identity::Generate();
    std::vector<age::Stanza> s;
    for (auto _ : state) {
        // Each wrap starts from an empty list; clear keeps the vector's capacity for the next
        // pass.
        s.clear();
        // Recipient() is called inside the loop, so its cost is part of the figure, as it is in
        // BM_WrapPq.
        if (!id.Recipient().Wrap(FileKey(), s).ok()) state.SkipWithError("wrap failed");
    }
    PerSecond(state);
}

void BM_UnwrapX25519(benchmark::State& state)
{
    auto id = *age::X25519Identity::Generate();
    std::vector<age::Stanza> s;
    // Wrapped once ahead of the loop, so only the unwrap is timed, on the same stanza each pass.
    id.Recipient().Wrap(FileKey(), s);
    // Starts empty, so a first unwrap that reports ok but yields no key still counts as a failure.
    age::SecretBytes key;
    for (auto _ : state)
        if (!id.Unwrap(s, key).ok() || key.empty()) state.SkipWithError("unwrap failed");
    PerSecond(state);
}

void BM_WrapPq(benchmark::State& state)
{
    const auto id = *age::PqIdentity::Generate();
    age::Stanza s;
    for (auto _ : state)
        if (!age::WrapPq(FileKey(), id.Recipient(), s).ok()) state.SkipWithError("wrap failed");
    PerSecond(state);
}

void BM_UnwrapPq(benchmark::State& state)
{
    const auto id = *age::PqIdentity::Generate();
    age::Stanza s;
    // Made for this same identity, as the unwrap below needs its matching private key.
    age::WrapPq(FileKey(), id.Recipient(), s);
    age::SecretBytes key;
    for (auto _ : state)
        if (!age::UnwrapPq(s, id, key).ok() || key.empty()) state.SkipWithError("unwrap failed");
    PerSecond(state);
}

}  // namespace

// The unit affects only how times are shown, not the per_second counter. No iteration count is
// fixed, so the library picks one for each benchmark.
BENCHMARK(BM_MlKem768KeyGen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlKem768Encaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MlKem768Decaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XWingKeyGen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XWingEncaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XWingDecaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrapX25519)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnwrapX25519)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WrapPq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnwrapPq)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

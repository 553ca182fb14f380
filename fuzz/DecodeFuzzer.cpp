// libFuzzer target: each input becomes a file that is probed, asked for its
// owner, stripped of one layer and decoded under a few fixed settings; any
// check that does not hold aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DecodeChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One private directory for the whole fuzzing process, removed at exit.
    static const decodecheck::PrivateDirectory dir;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const auto& settings : decodecheck::FixedSettings()) {
        const decodecheck::Outcome outcome = decodecheck::CheckInput(dir, bytes, settings);
        if (outcome.failures.empty()) continue;
        std::fprintf(stderr, "Decode checks failed under %s:\n", settings.label.c_str());
        for (const auto& f : outcome.failures) std::fprintf(stderr, "  %s\n", f.c_str());
        std::abort();
    }
    return 0;
}

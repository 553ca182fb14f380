// libFuzzer target: each input is read as an age file (binary or armored)
// under the fixed test keys; any check that does not hold aborts, so the
// fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AgeChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const agecheck::Outcome outcome = agecheck::CheckInput(std::string(reinterpret_cast<const char*>(data), size));
    if (outcome.failures.empty()) return 0;
    std::fprintf(stderr, "age checks failed:\n");
    for (const auto& f : outcome.failures) std::fprintf(stderr, "  %s\n", f.c_str());
    std::abort();
}

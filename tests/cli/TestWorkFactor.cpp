// The test build of veilbox-cli, and the CLI test program, take the scrypt
// work factor of passphrase encodes from VEILBOX_TEST_SCRYPT_WORK_FACTOR (1
// to 22), which keeps the tests fast; unset or out of range, the format's
// default. Each progress report goes to veilbox_inject_progress when a
// preloaded library (tests/cli/Inject.cpp) defines it. The program that is
// shipped is linked without this file and does neither.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

#include "cli/Internal.h"
#include "age/Keys.h"

int cli::StrongWorkFactor()
{
    if (const char* text = std::getenv("VEILBOX_TEST_SCRYPT_WORK_FACTOR")) {
        const int n = std::atoi(text);
        if (n >= 1 && n <= age::kMaxWorkFactor) return n;
    }
    return age::kDefaultWorkFactor;
}

void cli::ProgressSeen(std::uint64_t done, std::uint64_t total)
{
    using Fn = void (*)(std::uint64_t, std::uint64_t);
    static const Fn probe = reinterpret_cast<Fn>(::dlsym(RTLD_DEFAULT, "veilbox_inject_progress"));
    if (probe) probe(done, total);
}

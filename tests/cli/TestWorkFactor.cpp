// The test build of veilbox-cli, and the CLI test program, take the scrypt
// work factor of passphrase encodes from VEILBOX_TEST_SCRYPT_WORK_FACTOR (1
// to 22), which keeps the tests fast; unset or out of range, the format's
// default. The program that is shipped is linked without this file and reads
// no such variable.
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

// What a test build of veilbox-cli does otherwise: the scrypt work factor of
// its passphrase encodes is always the format's default, and a progress
// report goes nowhere but to the bar. No variable or option changes either
// in this program; the tests link a build of their own that can
// (tests/cli/TestWorkFactor.cpp).
#include "Internal.h"
#include "age/Keys.h"

int cli::StrongWorkFactor() { return age::kDefaultWorkFactor; }

void cli::ProgressSeen(std::uint64_t, std::uint64_t) {}

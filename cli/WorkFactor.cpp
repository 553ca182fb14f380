// The scrypt work factor of veilbox-cli's passphrase encodes: always the
// format's default. No variable or option lowers it in this program; the
// tests link a build of their own that can (tests/cli/TestWorkFactor.cpp).
#include "Internal.h"
#include "age/Keys.h"

int cli::StrongWorkFactor() { return age::kDefaultWorkFactor; }

// Run under valgrind's memcheck by scripts/ct-check.sh: the passphrase is
// marked undefined, so memcheck reports every branch and every memory
// address that depends on it. bcrypt-pbkdf, as locked keys use it, must
// draw no report; "indexed" runs it with plain S-box indexing instead, which
// must draw reports (the check can see what it looks for).
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>

#include "age/BcryptPbkdf.h"

namespace {

struct IndexedLookup {
    std::uint32_t operator()(const std::uint32_t* box, std::uint32_t index) const { return box[index]; }
};

}  // namespace

int main(int argc, char** argv)
{
    const bool indexed = argc > 1 && std::strcmp(argv[1], "indexed") == 0;
    std::uint8_t passphrase[] = "correct horse battery staple";
    const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t key[48];
    VALGRIND_MAKE_MEM_UNDEFINED(passphrase, sizeof passphrase);
    // One round: every step of the derivation, no more of them.
    const bool ok = indexed ? age::BcryptPbkdfWith(passphrase, sizeof passphrase - 1, salt, sizeof salt, 1, key,
                                                   sizeof key, IndexedLookup{})
                            : age::BcryptPbkdf(passphrase, sizeof passphrase - 1, salt, sizeof salt, 1, key, sizeof key);
    // The key is what the caller may use: from here on it is defined.
    VALGRIND_MAKE_MEM_DEFINED(key, sizeof key);
    VALGRIND_MAKE_MEM_DEFINED(passphrase, sizeof passphrase);
    std::printf("%s: %s, key starts %02x%02x\n", indexed ? "indexed" : "constant time", ok ? "derived" : "failed",
                key[0], key[1]);
    return ok ? 0 : 1;
}

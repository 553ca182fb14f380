// Run under valgrind's memcheck by scripts/ct-check.sh: the passphrase is
// marked undefined, so memcheck reports every branch and every memory
// address that depends on it. bcrypt-pbkdf, as locked keys use it, must
// draw no report, in the copy the argument names (sse2 or avx2: each
// copy is its own machine code); "indexed" runs it with plain S-box
// indexing instead, which must draw reports (the check can see what it
// looks for). Exit 2: the copy cannot run here.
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
    const char* copy = argc > 1 ? argv[1] : "";
    const bool indexed = std::strcmp(copy, "indexed") == 0;
    const struct {
        const char* name;
        age::VectorWidth width;
    } copies[] = {{"sse2", age::VectorWidth::Sse2}, {"avx2", age::VectorWidth::Avx2}};
    const age::VectorWidth* width = nullptr;
    for (const auto& c : copies)
        if (std::strcmp(copy, c.name) == 0) width = &c.width;
    if (!indexed && !width) {
        std::fprintf(stderr, "usage: %s sse2|avx2|indexed\n", argv[0]);
        return 64;  // not 2, which says a copy cannot run here
    }
    if (width && !age::CanRun(*width)) {
        std::printf("%s: this processor (or valgrind's) does not run that copy\n", copy);
        return 2;
    }
    std::uint8_t passphrase[] = "correct horse battery staple";
    const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::uint8_t key[48];
    VALGRIND_MAKE_MEM_UNDEFINED(passphrase, sizeof passphrase);
    // One round: every step of the derivation, no more of them.
    const bool ok = indexed ? age::BcryptPbkdfWith(passphrase, sizeof passphrase - 1, salt, sizeof salt, 1, key,
                                                   sizeof key, IndexedLookup{})
                            : age::BcryptPbkdfCopy(*width, passphrase, sizeof passphrase - 1, salt, sizeof salt, 1,
                                                   key, sizeof key);
    // The key is what the caller may use: from here on it is defined.
    VALGRIND_MAKE_MEM_DEFINED(key, sizeof key);
    VALGRIND_MAKE_MEM_DEFINED(passphrase, sizeof passphrase);
    std::printf("%s: %s, key starts %02x%02x\n", copy, ok ? "derived" : "failed", key[0], key[1]);
    return ok ? 0 : 1;
}

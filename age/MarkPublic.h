#pragma once
// The constant-time check (scripts/ct-check.sh) runs the post-quantum code
// under memcheck with the secrets marked undefined, so that any branch or
// index on them is reported. A value that is public by design although
// computed from a secret (a public key, whether an X25519 result is all
// zeros) is marked defined where it is made. Outside valgrind the mark
// costs a few instructions and does nothing; without valgrind's header at
// build time it is empty.
#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VEILBOX_HAVE_MEMCHECK 1
#endif
#endif

namespace age {

inline void MarkPublic(const void* p, std::size_t n)
{
#ifdef VEILBOX_HAVE_MEMCHECK
    VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace age

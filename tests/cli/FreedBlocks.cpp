// Preloaded into veilbox-cli by the tests: every heap block the program gives
// back (free, a realloc, operator delete) is appended, with the bytes it held
// at that moment, to the file VBX_FREED_DUMP names, so that a test can look
// there for a secret that was not wiped. Each block is written as its size
// (8 bytes, host order) followed by its bytes.
//
// A realloc is made a move (new block, copy, old block given back), so that
// the old block is seen whether or not the allocator would have moved it.
// operator delete is hooked too: under AddressSanitizer it does not go
// through free.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

using FreeFn = void (*)(void*);
using MallocFn = void* (*)(std::size_t);
using DeleteFn = void (*)(void*);

int gDump = -1;
FreeFn gFree = nullptr;
MallocFn gMalloc = nullptr;
// Set while a hook runs: the free that a hooked operator delete makes in
// turn is not written twice.
thread_local int tInside = 0;

// dlsym itself may free (its error text): while it looks, such a block is
// left alone.
bool gResolving = false;

void Resolve()
{
    if (gResolving) return;
    gResolving = true;
    if (!gFree) gFree = reinterpret_cast<FreeFn>(::dlsym(RTLD_NEXT, "free"));
    if (!gMalloc) gMalloc = reinterpret_cast<MallocFn>(::dlsym(RTLD_NEXT, "malloc"));
    gResolving = false;
}

void WriteAll(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(gDump, p, size);
        if (n <= 0) return;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void Record(void* block)
{
    if (!block || gDump < 0 || tInside) return;
    const std::uint64_t size = ::malloc_usable_size(block);
    WriteAll(&size, sizeof size);
    WriteAll(block, size);
}

__attribute__((constructor)) void Open()
{
    Resolve();
    const char* path = std::getenv("VBX_FREED_DUMP");
    if (path && *path) gDump = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

// operator delete as the next library defines it (libstdc++, or the
// sanitizer's), after the block was written.
void Delete(DeleteFn& next, const char* name, void* block)
{
    if (!next) next = reinterpret_cast<DeleteFn>(::dlsym(RTLD_NEXT, name));
    Record(block);
    ++tInside;
    next(block);
    --tInside;
}

DeleteFn gDelete = nullptr;
DeleteFn gDeleteArray = nullptr;

}  // namespace

extern "C" void free(void* block)
{
    if (!gFree) Resolve();
    if (!gFree) return;
    Record(block);
    gFree(block);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    if (!gMalloc) Resolve();
    if (!gMalloc) return nullptr;
    if (!block) return gMalloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* moved = gMalloc(size);
    if (!moved) return nullptr;
    const std::size_t had = ::malloc_usable_size(block);
    std::memcpy(moved, block, had < size ? had : size);
    free(block);
    return moved;
}

// Every operator delete goes the same way: the block's usable size is what
// is written, whatever size or alignment the caller names. Each passes on
// to the variant of its own name.
void operator delete(void* block) noexcept { Delete(gDelete, "_ZdlPv", block); }
void operator delete[](void* block) noexcept { Delete(gDeleteArray, "_ZdaPv", block); }
void operator delete(void* block, std::size_t) noexcept { Delete(gDelete, "_ZdlPv", block); }
void operator delete[](void* block, std::size_t) noexcept { Delete(gDeleteArray, "_ZdaPv", block); }

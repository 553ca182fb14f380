#pragma once
// The preloaded library of FreedBlocks.cpp as a test uses it: the settings
// that load it into a child, and a look through the blocks the child gave
// back for texts that must not be there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace clitest {

// The child's environment additions: the library, writing to dumpPath.
inline std::map<std::string, std::string> DumpFreedBlocks(const std::string& dumpPath)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {{"LD_PRELOAD", VEILBOX_FREED_BLOCKS_PATH},
            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
            {"VBX_FREED_DUMP", dumpPath}};
}

// Text as UTF-16 (little-endian, as x86 holds it), the form a Qt string
// keeps; Latin-1 bytes each become one unit.
inline std::string Utf16(const std::string& latin1)
{
    std::string out;
    for (const char c : latin1) {
        out += c;
        out += '\0';
    }
    return out;
}

struct FreedBlocks {
    std::size_t blocks = 0;
    // For each text looked for (by its name), the number of blocks holding it.
    std::map<std::string, int> holding;
};

// Reads the dump and counts, for each of the texts (name -> bytes), the
// freed blocks that hold it.
inline FreedBlocks LookThrough(const std::string& dumpPath, const std::map<std::string, std::string>& texts)
{
    const std::string dump = testsupport::ReadAll(dumpPath);
    FreedBlocks seen;
    for (const auto& [name, bytes] : texts) seen.holding[name] = 0;
    std::size_t at = 0;
    while (at + sizeof(std::uint64_t) <= dump.size()) {
        std::uint64_t size = 0;
        std::memcpy(&size, dump.data() + at, sizeof size);
        at += sizeof size;
        if (size > dump.size() - at) break;
        const char* block = dump.data() + at;
        ++seen.blocks;
        for (const auto& [name, bytes] : texts)
            if (!bytes.empty() && ::memmem(block, size, bytes.data(), bytes.size())) ++seen.holding[name];
        at += size;
    }
    return seen;
}

}  // namespace clitest

#pragma once
// What the lock and the restore of folders share: libarchive's handles, the
// UTF-8 locale its names need, and small helpers over names and listings.
// Private to engine/detail/FolderLock.cpp and FolderRestore.cpp.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <locale.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/detail/FolderArchive.h"

namespace veilbox::folder::tar {

constexpr std::size_t kBlock = 128u << 10;
constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

// libarchive converts names with the thread's character set: under a locale
// that is not UTF-8 (LANG=C, or a program that never set one) it would store
// a non-ASCII name as raw bytes marked binary instead of the UTF-8 that pax
// headers carry, and warn when reading one back. The walk and the extraction
// run under C.UTF-8 on their own thread only.
class Utf8Locale {
public:
    Utf8Locale()
    {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
            locale_ = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
            if (locale_) break;
        }
        if (locale_) previous_ = ::uselocale(locale_);
    }
    ~Utf8Locale()
    {
        if (!locale_) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

struct ArchiveFree {
    void operator()(archive* a) const { ::archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;
struct EntryFree {
    void operator()(archive_entry* e) const { ::archive_entry_free(e); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryFree>;

// A failure of the file layer at file, as the module's result.
Result IoFailure(int err, const std::string& file);
platform::EntryKind KindOfMode(mode_t mode);
// A name's parts between its slashes (empty ones kept).
std::vector<std::string> Split(const std::string& name);
// Whether a symbolic link's target, followed from a folder depth levels
// below the top folder, stays inside it. Only a run of ".." at the start is
// accepted: after a component that may itself be a link, ".." would climb
// from wherever that link leads, which the target's text cannot tell.
bool LinkStaysInside(const std::string& target, std::size_t depth);
// A listing of the folder open at fd, from its start: through an open file of
// its own, as a duplicate would share (and move) the position of fd's.
DIR* List(int fd);

inline bool Cancelled(const Hooks& hooks) { return hooks.cancel && hooks.cancel->load(); }

}  // namespace veilbox::folder::tar

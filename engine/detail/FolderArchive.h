#pragma once
// A folder as a POSIX (pax) tar stream, and a tar stream back into a folder:
// the archive half of locking a folder into DIR.tar.age. Locking walks the
// folder from its parent's descriptor, never following a symbolic link, and
// streams the tar to a sink (the age writer); restoring reads the tar from a
// source (the age reader), checks every entry before anything is written,
// extracts into a private scratch folder beside the result and gives it its
// name in one step. Nothing here throws; every failure is a value.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/stat.h>

#include "age/Io.h"
#include "engine/Run.h"
#include "platform/FileIO.h"

namespace veilbox::folder {

// Why a restore refused an archive. The entry's name is the result's file.
enum class Refusal {
    None,
    Unreadable,      // not a tar archive that can be read, or damaged (no entry named)
    OutsideName,     // an absolute name, or one with ".."
    EmptyName,       // an entry with an empty name (no entry named)
    NotAFolder,      // a file or link named "." or with a name ending in "/" or "/."
    EmptyLink,       // a symbolic link with an empty target
    LinkOutside,     // a symbolic link that leads out of the folder
    ThroughLink,     // an entry reached through a symbolic link or a file
    HardLinkOutside, // a hard link to a file that is not an earlier file of the archive
    SpecialFile,     // a device, named pipe, socket or other kind of entry
    Repeated,        // a name that an earlier entry had, once "." and "/" are normalised
    TooManyEntries,  // more entries than a folder restore accepts
    ScratchName,     // a top folder named as a restore's scratch folder is
};

// The reason's words (Describe.cpp keeps them with the other texts).
std::string RefusalText(Refusal refusal);
// Why a file of the archive does not fit on the disk: its bytes and the
// free ones.
std::string NoRoomText(std::uint64_t needed, std::uint64_t free);

struct Result {
    Outcome outcome = Outcome::Done;
    // The entry concerned, as named in the archive (DIR/...); for IoFailed
    // the file the error concerns.
    std::string file;
    platform::EntryKind kind = platform::EntryKind::Missing;  // EntryUnsupported
    Cause cause;               // IoFailed, Damaged, ArchiveRefused (the refusal's words)
    Refusal refusal = Refusal::None;
    std::string published;     // restore: the name the folder took in the parent
    std::uint64_t entries = 0; // entries written or restored
    std::uint64_t bytes = 0;   // bytes of file contents read or written
    // A restore that failed: the scratch folder it could not remove (in the
    // parent), with the first entry that stayed and why. Empty when nothing
    // is left.
    Cause leftover;

    bool ok() const { return outcome == Outcome::Done; }
};

// What a lock counts as done for each entry besides its file's contents:
// a tar header block.
inline constexpr std::uint64_t kEntryWeight = 512;

struct Hooks {
    // Lock: bytes of file contents so far plus kEntryWeight for each entry
    // written; restore: bytes of file contents written. False cancels.
    std::function<bool(std::uint64_t done)> progress;
    const std::atomic<bool>* cancel = nullptr;
    // Restore: more entries than this are refused.
    std::uint64_t maxEntries = 1u << 20;
    // Lock, for tests: called with a file's entry name once its contents
    // were read, before it is looked at again for a change.
    std::function<void(const std::string& entry)> afterFileRead;
    // Lock: each entry written, folders with a trailing "/", with what it
    // was when read (so that removing the folder later removes only that).
    std::function<void(const std::string& entry, const struct stat& st)> archived;
};

// Streams the pax tar of the folder dirName (relative to parentFd) to sink,
// its entries named NAME/... after dirName's last name: folders (empty ones
// too), regular files with their contents, symbolic links that stay inside
// the folder; modes and modification times (whole seconds), no owners; a
// file with several names as a copy each time. A device, pipe, socket or
// outward link (also one with ".." after a name, which climbs from wherever
// that name leads) is refused, naming it (EntryUnsupported); a file whose
// size or modification time changed while it was read stops the walk
// (EntryChanged). The sink has then received part of a stream that the
// caller discards. A deferred sink is waited on after each write: the
// archive library reuses its buffer.
Result ArchiveFolder(int parentFd, const std::string& dirName, age::Sink& sink, const Hooks& hooks = {});

// What a lock of the same folder reports as done when it ends, from a walk
// of stat calls that reads no file's contents (the folder is still read
// once): kEntryWeight for each entry, the top folder included, plus each
// regular file's size. Entries the walk cannot see count as nothing; the
// lock itself tells what went wrong.
std::uint64_t MeasureFolder(int parentFd, const std::string& dirName);

// Reads a tar archive from source and makes it a folder in parentFd: its one
// top folder when it has exactly one (as tar -c DIR makes), otherwise a
// folder named fallbackName holding its entries. Nothing is written outside
// a scratch folder beside the result (owner only, named and locked as
// pending files are, and marked, so that a later run tells a killed run's
// from a folder that bears the name) until the whole archive was read and
// checked; then the result takes its name with a rename that never replaces
// (a folder or file of that name is refused: FolderExists, before the rest
// is read once the entries tell the name); the folder that moves keeps its
// owner's write bit until then, which a move to another parent needs. On
// every failure the scratch folder is removed, or what stays of it is the
// result's leftover. The source is read to its end, so that a
// reader that verifies its input at the end (age) has verified all of it.
Result RestoreFolder(age::Source& source, int parentFd, const std::string& fallbackName, const Hooks& hooks = {});
// The same from blocks lent by the source (libarchive reads a file's
// contents from inside them instead of a copy).
Result RestoreFolder(age::BlockSource& source, int parentFd, const std::string& fallbackName,
                     const Hooks& hooks = {});

// Removes, in parentFd, the scratch folders that restores killed before
// they could remove them left behind: only the caller's own folders that
// hold a restore's mark naming them, whose process no longer exists (or
// that are older than the system's boot) and that no process holds locked.
// Returns how many were removed.
int RemoveStaleScratchFolders(int parentFd);

}  // namespace veilbox::folder

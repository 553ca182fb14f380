#pragma once
// The runtime's file services: a small RAII file handle and the path helpers
// the engine needs. Every failure raises EInOutError with the matching number.
// Names are resolved against the directory descriptor dir (the current
// directory by default), as the openat family does; absolute names ignore it.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>

#include <string>

#include "InOutError.h"

namespace platform {

class TFile {
public:
    TFile() = default;
    ~TFile();  // closes silently; call Close() to see close errors
    TFile(TFile&& other) noexcept;
    TFile& operator=(TFile&& other) noexcept;
    TFile(const TFile&) = delete;
    TFile& operator=(const TFile&) = delete;

    // Opens an existing regular file for reading and writing. A regular file
    // without any write permission bit is refused with 5 even for root, so
    // read-only files behave alike for every user; so are symbolic links,
    // devices, pipes and sockets.
    static TFile OpenExisting(const std::string& name, int dir = AT_FDCWD);
    // Opens an existing regular file for reading only, whatever its
    // permission bits and number of names: for a run that keeps its input.
    // Links, devices, pipes and sockets are refused with 5 as above.
    static TFile OpenForReading(const std::string& name, int dir = AT_FDCWD);
    // Creates a new owner-only file; fails when anything, a link included,
    // already has that name.
    static TFile CreateExclusive(const std::string& name, int dir = AT_FDCWD);

    // Reads up to count bytes, stopping early only at the end of the file;
    // returns the count read.
    std::size_t ReadBlock(void* buffer, std::size_t count);
    // Reads exactly count bytes; a short read fails with 100.
    void ReadExact(void* buffer, std::size_t count);
    // Writes exactly count bytes; a write that stores fewer fails (101 when
    // the device is full).
    void WriteExact(const void* buffer, std::size_t count);

    std::uint64_t Size() const;
    // Moves the position to an absolute offset.
    void Seek(std::uint64_t offset);
    // Forces written data to stable storage.
    void Sync();
    // Starts writing a range back to the disk without waiting for it, so
    // that a later Sync has little left to do. A hint: failures are left to
    // Sync to report.
    void StartWriteBack(std::uint64_t offset, std::uint64_t length);
    // Tells the system the file will be read from start to end, so that it
    // reads ahead further. A hint: failures are ignored.
    void AdviseSequential();
    // Sets the permission bits.
    void SetMode(unsigned mode);
    // The permission bits (no set-id or sticky bits), device and inode of
    // the open file.
    unsigned Mode() const;
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity& o) const { return device == o.device && inode == o.inode; }
    };
    Identity Id() const;
    // What a run compares to learn whether anyone changed the file under
    // it: size, times of the last change of data and of status, identity;
    // and the number of names, owner and group.
    struct Stamp {
        Identity id;
        std::uint64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::int64_t ctimeNs = 0;
        std::uint64_t links = 0;
        unsigned uid = 0;
        unsigned gid = 0;
        bool SameContent(const Stamp& o) const
        {
            return id == o.id && size == o.size && mtimeNs == o.mtimeNs && ctimeNs == o.ctimeNs;
        }
    };
    Stamp Status() const;
    // Closes the file; a failing close raises.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Name() const { return name_; }
    // The name that errors report.
    void SetName(std::string name) { name_ = std::move(name); }

private:
    friend class TPendingFile;
    TFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    // access: O_RDWR or O_RDONLY.
    static TFile OpenRegular(const std::string& name, int dir, int access);
    [[noreturn]] void Fail(int err) const;

    int fd_ = -1;
    std::string name_;
};

// A new file that appears under its final name whole or not at all: it is
// written under a hidden, exclusively created, owner-only temporary name in
// the final name's directory (the name carries the creating process's id and
// the file is locked while it is written), and Publish gives it the final
// name. Dropped before that, it removes the temporary file. An existing
// final name must be a writable regular file (else 5), and is left untouched
// until Publish.
class TPendingFile {
public:
    explicit TPendingFile(const std::string& finalName, int dir = AT_FDCWD);
    ~TPendingFile();
    TPendingFile(const TPendingFile&) = delete;
    TPendingFile& operator=(const TPendingFile&) = delete;

    // Errors of the temporary file name the final file.
    TFile& File() { return file_; }
    // Gives the file the group gid and the permission bits mode and flushes
    // it. When the group cannot be given (a user outside that group),
    // the group and other bits are cleared instead.
    void Seal(unsigned mode, unsigned gid);
    enum class Publication {
        Done,
        NameTaken,    // a file took the final name that was free
        NameChanged,  // the final name no longer refers to the file expected
    };
    // Gives the sealed file its final name. Without expected, only a free
    // name is taken; with it, only the file of that identity is replaced,
    // and the name is left as it is otherwise. Then flushes the directory.
    Publication Publish(const TFile::Identity* expected);
    // Seal and Publish in one, taking the final name only if it is free.
    Publication Commit(unsigned mode, unsigned gid);

private:
    int dir_;
    std::string finalName_;
    std::string tempName_;
    TFile file_;
    TFile::Identity id_;
    bool committed_ = false;
};

// Holds the file at a name (not followed) open without reading it, so that
// while the object lives the file is not freed and its identity cannot pass
// to a file created later.
class THeldEntry {
public:
    THeldEntry() = default;
    ~THeldEntry();
    THeldEntry(const THeldEntry&) = delete;
    THeldEntry& operator=(const THeldEntry&) = delete;

    // False when nothing bears the name.
    bool Hold(const std::string& name, int dir = AT_FDCWD);
    const TFile::Identity& Id() const { return id_; }

private:
    int fd_ = -1;
    TFile::Identity id_;
};

// How the temporary names of pending files begin.
extern const char* const kPartialPrefix;
// Removes, in directory, the temporary files of pending files whose writer is
// gone: its process no longer exists or the file is older than the system's
// boot. Only the caller's own regular files with one name, that no process
// holds locked, are removed. Returns how many were removed; never raises.
int RemoveStalePartials(const std::string& directory, int dir = AT_FDCWD);

// An exclusive lock on a directory, held while the object lives and dropped
// by the kernel when the process ends however it ends.
class TDirectoryLock {
public:
    TDirectoryLock() = default;
    ~TDirectoryLock();
    TDirectoryLock(const TDirectoryLock&) = delete;
    TDirectoryLock& operator=(const TDirectoryLock&) = delete;

    // Takes the lock without waiting; false when someone else holds it.
    // Raises EInOutError when the directory cannot be opened.
    bool TryLock(const std::string& directory, int dir = AT_FDCWD);

private:
    int fd_ = -1;
};

// What a name refers to, the name itself not followed when it is a link.
enum class EntryKind { Missing, Regular, Directory, SymbolicLink, Device, Fifo, Socket, Other };
EntryKind KindOf(const std::string& name, int dir = AT_FDCWD);
// Removes name when it (not followed) is still the file of that identity.
// Returns 0 when done, -1 when the name no longer refers to that file, and
// the error number when the removal fails.
int RemoveEntry(const std::string& name, const TFile::Identity& id, int dir = AT_FDCWD);

// The identity, owner and kind of name itself (not followed); false when it
// does not exist.
bool EntryStatus(const std::string& name, TFile::Stamp* stamp, EntryKind* kind, int dir = AT_FDCWD);

// True for an existing entry that is not a directory.
bool FileExists(const std::string& name, int dir = AT_FDCWD);
bool DirectoryExists(const std::string& name, int dir = AT_FDCWD);
// Deletes a file (not a directory); reports whether it was done.
bool DeleteFile(const std::string& name, int dir = AT_FDCWD);
// Renames a file; reports whether it was done. An existing target is
// never replaced.
bool RenameFile(const std::string& from, const std::string& to, int dir = AT_FDCWD);
// Creates one directory; reports whether it was done.
bool CreateDir(const std::string& name, int dir = AT_FDCWD);
// Flushes a directory's entries (a file just created or removed there) to
// stable storage; for a file name, its containing directory.
void SyncDirectoryOf(const std::string& fileName, int dir = AT_FDCWD);

// A name around its last slash: the directory ("." for a bare name, "/" at
// the root), the directory with its slash (empty for a bare name), and the
// last component.
std::string DirectoryOf(const std::string& name);
std::string PrefixOf(const std::string& name);
std::string BaseOf(const std::string& name);

// The absolute path of a directory descriptor (the current directory for
// AT_FDCWD); empty when it cannot be told. For comparing names only.
std::string DirectoryPath(int dir);

}  // namespace platform

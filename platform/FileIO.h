#pragma once
// The runtime's file services: a small RAII file handle and the path helpers
// the engine needs. Every failure raises EInOutError with the matching number.
#include <cstddef>
#include <cstdint>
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

    // Opens an existing file for reading and writing. A regular file without
    // any write permission bit is refused with 5 even for root, so read-only
    // files behave alike for every user.
    static TFile OpenExisting(const std::string& name);
    // Creates a file for reading and writing, emptying one that exists
    // (a read-only one is refused with 5).
    static TFile Create(const std::string& name);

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
    // Closes the file; a failing close raises.
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Name() const { return name_; }

private:
    TFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    [[noreturn]] void Fail(int err) const;

    int fd_ = -1;
    std::string name_;
};

// True for an existing entry that is not a directory.
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);
// Deletes a file (not a directory); reports whether it was done.
bool DeleteFile(const std::string& name);
// Renames a file; reports whether it was done. An existing target is
// never replaced.
bool RenameFile(const std::string& from, const std::string& to);
// Creates one directory; reports whether it was done.
bool CreateDir(const std::string& name);
// Flushes a directory's entries (a file just created or removed there) to
// stable storage; for a file name, its containing directory.
void SyncDirectoryOf(const std::string& fileName);

}  // namespace platform

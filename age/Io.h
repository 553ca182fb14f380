#pragma once
// Where bytes come from and go to. Small on purpose: the engine supplies its
// own over its files; descriptors and memory come ready-made.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Status.h"

namespace age {

class Source {
public:
    virtual ~Source() = default;
    // Reads up to size bytes; got == 0 with an ok status means the end.
    virtual Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) = 0;
};

// A source that lends its bytes instead of copying them out: a block stays
// as it is until the next call.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    // The next block; size == 0 with an ok status means the end.
    virtual Status Next(const std::uint8_t*& data, std::size_t& size) = 0;
};

// Any source as blocks, read into a buffer of its own.
class CopiedBlocks : public BlockSource {
public:
    explicit CopiedBlocks(Source& source, std::size_t blockSize = 128 * 1024) : source_(source), buffer_(blockSize) {}
    Status Next(const std::uint8_t*& data, std::size_t& size) override
    {
        data = buffer_.data();
        size = 0;
        return source_.Read(buffer_.data(), buffer_.size(), size);
    }

private:
    Source& source_;
    std::vector<std::uint8_t> buffer_;
};

class Sink {
public:
    virtual ~Sink() = default;
    // Writes all size bytes or fails. A deferred sink (one that writes on
    // another thread) may return at once and read the bytes later: they must
    // stay as they are until its next Write or Wait returns, and its failure
    // comes from one of those.
    virtual Status Write(const std::uint8_t* data, std::size_t size) = 0;
    virtual bool Deferred() const { return false; }
    // Returns once everything written is written, with any failure.
    virtual Status Wait() { return Status::Ok(); }
};

// Over an open descriptor (not owned); retries EINTR and short transfers.
class FdSource : public Source {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;

private:
    int fd_;
};

class FdSink : public Sink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    Status Write(const std::uint8_t* data, std::size_t size) override;
    // The error number of the write that failed; 0 while none did.
    int Error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// Over bytes in memory (tests, the fuzzer, the probe).
class MemorySource : public Source {
public:
    MemorySource(const void* data, std::size_t size) : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    explicit MemorySource(const std::string& s) : MemorySource(s.data(), s.size()) {}
    Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

class StringSink : public Sink {
public:
    Status Write(const std::uint8_t* data, std::size_t size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
        return Status::Ok();
    }
    std::string bytes;
};

// A source read through a buffer, with the line and exact-size reads the
// header and armor parsers need. Reads the underlying source in blocks, and
// large reads straight into the caller's memory.
class Reader {
public:
    explicit Reader(Source& source, std::size_t block = 64u << 10) : source_(source), block_(block) {}

    // Reads through the next "\n" (kept) into line. got false at the end of
    // the input before any byte. Code::HeaderSize when maxSize bytes pass
    // without a line end (at once when maxSize is 0), Code::Header when the
    // input ends inside the line.
    Status ReadLine(std::string& line, std::size_t maxSize, bool& got);
    // Up to size bytes, fewer only at the end of the input. Once the
    // buffered bytes are taken, a read of a block or more goes straight from
    // the source into data.
    Status Read(std::uint8_t* data, std::size_t size, std::size_t& got);
    // Bytes taken so far: the source's position, for a source read from its
    // start.
    std::uint64_t Position() const { return sourced_ - (end_ - begin_); }
    // Looks at up to size upcoming bytes without taking them (fewer only at
    // the end of the input); Skip takes n of them.
    Status Peek(std::size_t size, const std::uint8_t*& data, std::size_t& got);
    void Skip(std::size_t n) { begin_ += n; }

private:
    Status Fill(std::size_t want);

    Source& source_;
    std::size_t block_;
    // Bytes [begin_, end_) of buf_ are read and not yet taken. Not a vector:
    // nothing needs the block zeroed before it is read into.
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t sourced_ = 0;
    bool eof_ = false;
};

}  // namespace age

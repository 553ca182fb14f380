#pragma once
// The age library's sources and sinks over the run's files and descriptors.
// The library reports failures as values, so these never throw into it: a
// failure of the file layer is kept and thrown again by the run once the
// library has returned.
#include <cstdint>
#include <exception>

#include "FileIO.h"
#include "Io.h"

namespace strong {

// Keeps the first exception a source or sink caught.
class TFailure {
public:
    age::Status Catch(const char* what);
    // Throws the kept exception, if any.
    void Rethrow() const
    {
        if (caught_) std::rethrow_exception(caught_);
    }

private:
    std::exception_ptr caught_;
};

// Reads an open file from its position and counts the bytes read.
class TFileSource : public age::Source {
public:
    TFileSource(platform::TFile& file, TFailure& failure) : file_(file), failure_(failure) {}
    age::Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;
    std::uint64_t Count() const { return count_; }

private:
    platform::TFile& file_;
    TFailure& failure_;
    std::uint64_t count_ = 0;
};

// Reads a descriptor (standard input) and counts the bytes read.
class TFdSource : public age::Source {
public:
    explicit TFdSource(int fd) : fd_(fd) {}
    age::Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;
    std::uint64_t Count() const { return count_; }

private:
    int fd_;
    std::uint64_t count_ = 0;
};

// Writes an open file, starting its write-back every few MiB so that the
// final flush has little left to do.
class TFileSink : public age::Sink {
public:
    TFileSink(platform::TFile& file, TFailure& failure) : file_(file), failure_(failure) {}
    age::Status Write(const std::uint8_t* data, std::size_t size) override;

private:
    platform::TFile& file_;
    TFailure& failure_;
    std::uint64_t written_ = 0;
    std::uint64_t writtenBack_ = 0;
};

}  // namespace strong

#pragma once
// The age library's sources and sinks over the run's files and descriptors.
// The library reports failures as values, so these never throw into it: a
// failure of the file layer is kept and thrown again by the run once the
// library has returned.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/FileIO.h"
#include "age/Decryptor.h"
#include "age/Io.h"
#include "engine/layered/Layer.h"
#include "platform/Wait.h"

namespace strong {

// Keeps the first exception a source or sink caught.
class TFailure {
public:
    age::Status Catch(const char* what) { return Keep(std::current_exception(), what); }
    age::Status Keep(std::exception_ptr caught, const char* what);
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

// Reads the plain bytes of an open layered file, its layers stripped in
// memory, and counts the bytes read from the file.
class TLayersSource : public age::Source {
public:
    TLayersSource(layered::TLayerStack& stack, TFailure& failure) : stack_(stack), failure_(failure) {}
    age::Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;
    std::uint64_t Count() const { return count_; }

private:
    layered::TLayerStack& stack_;
    TFailure& failure_;
    std::uint64_t count_ = 0;
};

// Reads a descriptor (standard input) and counts the bytes read. Its waits
// end on a signal (platform::WakeWaits), which fails the read.
class TFdSource : public age::Source {
public:
    explicit TFdSource(int fd) : fd_(fd) {}
    age::Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;
    std::uint64_t Count() const { return count_; }
    // Whether a read failed because a signal ended its wait.
    bool Interrupted() const { return interrupted_; }
    // The error number of the read that failed; 0 while none did.
    int Error() const { return error_; }

private:
    int fd_;
    std::uint64_t count_ = 0;
    bool interrupted_ = false;
    int error_ = 0;
};

// Writes a descriptor (standard output), adding each byte that went out to
// released, also when a write fails part way. Its waits for room end on a
// signal, which fails the write.
class TFdSink : public age::Sink {
public:
    TFdSink(int fd, std::uint64_t& released) : writer_(fd), released_(released) {}
    age::Status Write(const std::uint8_t* data, std::size_t size) override;
    bool Interrupted() const { return interrupted_; }
    // The error number of the write that failed; 0 while none did.
    int Error() const { return error_; }

private:
    platform::TStreamWriter writer_;
    std::uint64_t& released_;
    bool interrupted_ = false;
    int error_ = 0;
};

// Writes an open file on a thread of its own, so that the next batch is
// sealed or opened while one is written (a deferred sink: the bytes of a
// Write must stay as they are until the next Write or Wait returns).
// Starts the file's write-back every few MiB so that the final flush has
// little left to do.
class TFileSink : public age::Sink {
public:
    TFileSink(platform::TFile& file, TFailure& failure) : file_(file), failure_(failure) {}
    // Waits for the write under way.
    ~TFileSink();
    TFileSink(const TFileSink&) = delete;
    TFileSink& operator=(const TFileSink&) = delete;

    age::Status Write(const std::uint8_t* data, std::size_t size) override;
    bool Deferred() const override { return true; }
    age::Status Wait() override;

private:
    void Work();
    void Put(const std::uint8_t* data, std::size_t size);

    platform::TFile& file_;
    TFailure& failure_;
    std::uint64_t written_ = 0;
    std::uint64_t writtenBack_ = 0;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::uint8_t* data_ = nullptr;  // the write handed to the thread
    std::size_t size_ = 0;
    bool busy_ = false;
    bool stop_ = false;
    std::exception_ptr caught_;  // the thread's failure, not yet reported
    bool failed_ = false;
};

// Reads and opens an age file's next batch on a thread of its own while the
// one before it is used (a restore writes its files meanwhile): the
// decryptor's batches, lent, one ahead. Count() is the input read up to the
// batch last handed out, so that progress does not run ahead of the use.
class TDecryptAhead : public age::BlockSource {
public:
    // reader is unlocked; input is what it reads, counted.
    TDecryptAhead(age::Decryptor& reader, const TFileSource& input) : reader_(reader), input_(input) {}
    // Stops the thread, which finishes the batch it is opening.
    ~TDecryptAhead();
    TDecryptAhead(const TDecryptAhead&) = delete;
    TDecryptAhead& operator=(const TDecryptAhead&) = delete;

    age::Status Next(const std::uint8_t*& data, std::size_t& size) override;
    std::uint64_t Count() const { return count_; }

private:
    struct Batch {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        age::Status status;
        std::uint64_t count = 0;
    };
    void Work();

    age::Decryptor& reader_;
    const TFileSource& input_;
    std::uint64_t count_ = 0;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Batch batches_[2];         // batch k in batches_[k % 2]
    std::uint64_t opened_ = 0; // batches the thread has opened
    std::uint64_t taken_ = 0;  // batches handed out
    bool ended_ = false;       // the last batch opened was the end or a failure
    bool stop_ = false;
};

}  // namespace strong

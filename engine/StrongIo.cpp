// The age library's sources and sinks over the run's files.
#include "StrongIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Retry.h"

namespace strong {
namespace {

constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;
constexpr std::uint64_t kPage = 4096;

}  // namespace

// Call it from inside a catch block, where std::current_exception is the exception being handled;
// the first one is kept, and the caller gets just an Io status.
age::Status TFailure::Catch(const char* what)
{
    if (!caught_) caught_ = std::current_exception();
    return age::Fail(age::Code::Io, what);
}

age::Status TFileSource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    try {
        got = file_.ReadBlock(data, size);
    } catch (...) {
        return failure_.Catch("the input could not be read");
    }
    count_ += got;
    return age::Status::Ok();
}

age::Status TFdSource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    // A pipe may hand over less than asked, so reading goes on until the buffer is full or read
    // returns 0; on success, got below size means the input ended.
    while (got < size) {
        const ssize_t n = platform::RetryInterrupted([&] { return ::read(fd_, data + got, size - got); });
        if (n < 0) return age::Fail(age::Code::Io, std::string("standard input: ") + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    count_ += got;
    return age::Status::Ok();
}

age::Status TFileSink::Write(const std::uint8_t* data, std::size_t size)
{
    try {
        file_.WriteExact(data, size);
        written_ += size;
        // Only whole pages: a page still being filled would be written twice.
        const std::uint64_t whole = written_ - written_ % kPage;
        // With 8,390,000 bytes written and writtenBack_ still 0, whole is 8,388,608: the step is
        // reached, those 2,048 pages are started, and the last 1,392 bytes wait for a later call.
        if (whole - writtenBack_ >= kWriteBackStep) {
            file_.StartWriteBack(writtenBack_, whole - writtenBack_);
            writtenBack_ = whole;
        }
    } catch (...) {
        return failure_.Catch("the output could not be written");
    }
    return age::Status::Ok();
}

}  // namespace strong

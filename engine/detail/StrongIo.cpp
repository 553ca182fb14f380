// The age library's sources and sinks over the run's files.
#include "engine/detail/StrongIo.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "platform/Wait.h"

namespace strong {
namespace {

constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;
constexpr std::uint64_t kPage = 4096;

// Signals stay with the thread that runs the run, as before the helper
// threads existed; only those a fault of the calling thread raises are left
// open.
void LeaveSignalsToTheRun()
{
    sigset_t set;
    ::sigfillset(&set);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ, SIGPIPE})
        ::sigdelset(&set, sig);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Tells a helper thread to stop and waits for it (it may never have begun).
void StopAndJoin(std::thread& thread, std::mutex& mutex, std::condition_variable& changed, bool& stop)
{
    if (!thread.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Set under the mutex, so the helper cannot check its condition, miss the change and then
        // sleep through the notification.
        stop = true;
    }
    changed.notify_all();
    thread.join();
}

}  // namespace

age::Status TFailure::Keep(std::exception_ptr caught, const char* what)
{
    // Only the first exception stays; a later one still gives a failed status but does not replace
    // it.
    if (!caught_) caught_ = caught;
    return age::Fail(age::Code::Io, what);
}

age::Status TFileSource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    // Stays zero unless the read succeeds, so a failure hands back no bytes and leaves count_
    // alone.
    got = 0;
    try {
        got = file_.ReadBlock(data, size);
    } catch (...) {
        return failure_.Catch("the input could not be read");
    }
    count_ += got;
    return age::Status::Ok();
}

age::Status TLayersSource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    try {
        got = stack_.Read(data, size);
    } catch (...) {
        return failure_.Catch("the input could not be read");
    }
    count_ += got;
    return age::Status::Ok();
}

age::Status TFdSource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    // A pipe may give less than asked, so this reads on until the buffer is full; got below size
    // with an Ok status then means the end of the input.
    while (got < size) {
        const ssize_t n = platform::ReadWhenReady(fd_, data + got, size - got);
        if (n < 0) {
            error_ = errno;
            interrupted_ = error_ == ECANCELED;
            return age::Fail(age::Code::Io, std::string("standard input: ") + std::strerror(error_));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    count_ += got;
    return age::Status::Ok();
}

age::Status TFdSink::Write(const std::uint8_t* data, std::size_t size)
{
    const int err = writer_.Write(data, size, &released_);
    if (err == 0) return age::Status::Ok();
    interrupted_ = err == ECANCELED;
    error_ = err;
    return age::Fail(age::Code::Io, std::string("standard output: ") + std::strerror(err));
}

TFileSink::~TFileSink()
{
    StopAndJoin(thread_, mutex_, changed_, stop_);
}

// Hands the block to the helper thread and returns without waiting for it to be written. Only the
// pointer is kept, so the caller must leave the buffer untouched until the next Write or Wait
// returns; that call is also the one that tells of this block's failure.
age::Status TFileSink::Write(const std::uint8_t* data, std::size_t size)
{
    age::Status s = Wait();
    if (!s.ok()) return s;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Work(); });
        } catch (...) {
            return failure_.Catch("the output could not be written");
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        data_ = data;
        size_ = size;
        busy_ = true;
    }
    changed_.notify_all();
    return age::Status::Ok();
}

age::Status TFileSink::Wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    // The exception is passed on once; failed_ then makes each later Write and Wait fail as well.
    if (caught_) {
        failed_ = true;
        return failure_.Keep(std::exchange(caught_, nullptr), "the output could not be written");
    }
    return failed_ ? age::Fail(age::Code::Io, "the output could not be written") : age::Status::Ok();
}

void TFileSink::Work()
{
    LeaveSignalsToTheRun();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stop_; });
        // busy_ decides before stop_ does: a block already handed over is still written when the
        // sink is destroyed.
        if (!busy_) return;
        // busy_ stays set while the lock is open, which keeps Write from replacing data_ and size_
        // meanwhile.
        lock.unlock();
        std::exception_ptr caught;
        try {
            Put(data_, size_);
        } catch (...) {
            caught = std::current_exception();
        }
        lock.lock();
        if (caught && !caught_ && !failed_) caught_ = caught;
        busy_ = false;
        changed_.notify_all();
    }
}

void TFileSink::Put(const std::uint8_t* data, std::size_t size)
{
    file_.WriteExact(data, size);
    written_ += size;
    // Only whole pages: a page still being filled would be written twice.
    const std::uint64_t whole = written_ - written_ % kPage;
    // With 8,390,000 bytes written and none sent back yet, whole is 8,388,608, exactly one step:
    // that much is started and the last 1,392 bytes wait for a later call.
    if (whole - writtenBack_ >= kWriteBackStep) {
        file_.StartWriteBack(writtenBack_, whole - writtenBack_);
        writtenBack_ = whole;
    }
}

TDecryptAhead::~TDecryptAhead()
{
    // stop_ is looked at only between batches, so this waits for one that is being opened.
    StopAndJoin(thread_, mutex_, changed_, stop_);
}

age::Status TDecryptAhead::Next(const std::uint8_t*& data, std::size_t& size)
{
    data = nullptr;
    size = 0;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Work(); });
        } catch (const std::exception&) {
            return age::Fail(age::Code::Io, "no thread to read the input");
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Handing out batch k gives the thread back the room of batch k - 1.
    const std::uint64_t k = taken_++;
    changed_.notify_all();
    changed_.wait(lock, [&] { return opened_ > k || ended_; });
    // Past the end or a failure: what that batch said, again.
    const Batch& b = batches_[(opened_ > k ? k : opened_ - 1) % 2];
    // The input count as it stood when this batch was opened; the helper may already have read
    // further for the next.
    count_ = b.count;
    // If batch 2 was the last, opened_ is 3: a call with k = 3 looks in slot (3 - 1) % 2 = 0,
    // where batch 2 lies, and returns its status with null data and size 0.
    if (opened_ <= k) return b.status;
    data = b.data;
    size = b.size;
    return b.status;
}

void TDecryptAhead::Work()
{
    LeaveSignalsToTheRun();
    // Batches 0 and 1 are opened without waiting for the user; batch 2 needs taken_ to be 2, which
    // the second Next brings about.
    for (std::uint64_t k = 0;; ++k) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Batch k is opened where batch k - 2 was, once the user took
            // batch k - 1 and so is done with it.
            changed_.wait(lock, [&] { return stop_ || k < 2 || k <= taken_; });
            if (stop_) return;
        }
        Batch b;
        try {
            b.status = reader_.ReadBatch(b.data, b.size);
        } catch (const std::bad_alloc&) {
            b = Batch();
            b.status = age::Fail(age::Code::Io, "out of memory");
        }
        b.count = input_.Count();
        // An empty batch with an Ok status is the end of the input.
        const bool last = !b.status.ok() || b.size == 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            batches_[k % 2] = b;
            opened_ = k + 1;
            // Set under the same lock as opened_, so once Next sees ended_, opened_ is at least 1
            // and opened_ - 1 cannot wrap.
            ended_ = last;
        }
        changed_.notify_all();
        if (last) return;
    }
}

}  // namespace strong

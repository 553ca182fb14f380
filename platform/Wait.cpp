/*
 * Makes blocking reads and writes cancellable from a signal handler. PrepareWakeUps creates a
 * pipe; WakeWaits sets a flag and writes a byte to it; WaitReady polls the pipe beside the
 * caller's descriptor and returns ECANCELED. Neither flag nor byte is ever cleared, so after one
 * wake-up all later waits end at once. TStreamWriter picks a way of writing by descriptor type, so
 * that a full pipe or socket leads back to WaitReady.
 */
#include "Wait.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace platform {
namespace {

int gWakeRead = -1;
volatile sig_atomic_t gWakeWrite = -1;
volatile sig_atomic_t gWoken = 0;

}  // namespace

void PrepareWakeUps()
{
    if (gWakeRead >= 0) return;
    int ends[2];
    // Non-blocking: a handler never waits on a full pipe, and a full pipe is
    // still readable, so the wake-up stands.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gWakeRead = ends[0];
    gWakeWrite = ends[1];
}

void WakeWaits() noexcept
{
    // The interrupted code may be about to read errno, which the write below can change.
    const int savedErrno = errno;
    gWoken = 1;
    const int fd = gWakeWrite;
    if (fd >= 0) {
        const char byte = 0;
        (void)!::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

bool IsWakeUpDescriptor(int fd) { return fd >= 0 && (fd == gWakeRead || fd == gWakeWrite); }

int WaitReady(int fd, short events)
{
    for (;;) {
        // A signal landing between this check and poll is not lost: its byte makes poll return at
        // once.
        if (gWoken) return ECANCELED;
        struct pollfd fds[2] = {{fd, events, 0}, {gWakeRead, POLLIN, 0}};
        const nfds_t count = gWakeRead >= 0 ? 2 : 1;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (count == 2 && fds[1].revents != 0) return ECANCELED;
        if (fds[0].revents & POLLNVAL) return EBADF;
        // Ready, at the end, or failed: the read or write that follows
        // tells which.
        if (fds[0].revents != 0) return 0;
    }
}

ssize_t ReadWhenReady(int fd, void* data, std::size_t size)
{
    for (;;) {
        const int err = WaitReady(fd, POLLIN);
        if (err != 0) {
            errno = err;
            return -1;
        }
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0) return n;
        // Readiness can be gone by now, for instance when another reader took the data, so the
        // wait starts again.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

TStreamWriter::TStreamWriter(int fd) : fd_(fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        kind_ = Kind::Socket;
    } else if (S_ISFIFO(st.st_mode)) {
        // Fails for a pipe another user made, or without /proc: then in
        // chunks.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        // Opening the pipe anew gives a separate file description: O_NONBLOCK set here does not
        // affect others sharing fd.
        own_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat mine {};
        // Keeps the new descriptor only if device and inode show it is the same pipe.
        if (own_ >= 0 && (::fstat(own_, &mine) != 0 || mine.st_dev != st.st_dev || mine.st_ino != st.st_ino)) {
            ::close(own_);
            own_ = -1;
        }
        kind_ = own_ >= 0 ? Kind::Own : Kind::Chunked;
    } else if (S_ISCHR(st.st_mode) && ::isatty(fd)) {
        kind_ = Kind::Chunked;
    }
}

TStreamWriter::~TStreamWriter()
{
    if (own_ >= 0) ::close(own_);
}

int TStreamWriter::Write(const void* data, std::size_t size, std::uint64_t* written)
{
    const auto* from = static_cast<const char*>(data);
    const int fd = own_ >= 0 ? own_ : fd_;
    while (size > 0) {
        if (kind_ == Kind::Chunked) {
            const int err = WaitReady(fd, POLLOUT);
            if (err != 0) return err;
        } else if (kind_ != Kind::Direct && gWoken) {
            // Own and Socket writes do not wait while there is room, so the flag must be checked
            // here. Direct writes skip it.
            return ECANCELED;
        }
        // A pipe that polls writable has room for PIPE_BUF bytes, so a blocking write of that size
        // need not wait. With 4096, 10000 bytes go out as 4096, 4096 and 1808.
        const std::size_t chunk = kind_ == Kind::Chunked ? std::min<std::size_t>(size, PIPE_BUF) : size;
        const ssize_t n = kind_ == Kind::Socket ? ::send(fd, from, chunk, MSG_DONTWAIT) : ::write(fd, from, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // No room: wait for some (also on a descriptor someone else
                // made non-blocking).
                const int err = WaitReady(fd, POLLOUT);
                if (err != 0) return err;
                continue;
            }
            return errno;
        }
        // Without progress the loop would never end, so a zero count is reported as a full device.
        if (n == 0) return ENOSPC;
        from += n;
        size -= static_cast<std::size_t>(n);
        // Added per write and never reset, so after an error the caller still knows how much went
        // out.
        if (written) *written += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int WriteWhenReady(int fd, const void* data, std::size_t size, std::uint64_t* written)
{
    TStreamWriter writer(fd);
    return writer.Write(data, size, written);
}

}  // namespace platform

#pragma once
// Blocking waits that a signal ends. Reads of a pipe, a terminal or a
// socket, and writes to one, do their waiting in poll(), not in read() or
// write(), together with a wake-up pipe that the program's signal handlers
// write to. A byte once
// written there is never taken out, so a signal that came at any moment
// before a wait, even just before it, ends that wait too: no signal is
// lost between looking for one and starting to wait. Regular files never
// make a program wait for someone else and are read and written directly.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Creates the wake-up pipe; called before the handlers that use WakeWaits
// are installed. Without it the waits are plain waits. Safe to call again.
void PrepareWakeUps();
// Ends every wait under way and every wait to come. Async-signal-safe.
void WakeWaits() noexcept;
// Whether fd is an end of the wake-up pipe: a descriptor that was closed
// before PrepareWakeUps may be one now.
bool IsWakeUpDescriptor(int fd);

// Waits until fd is ready for events (POLLIN or POLLOUT), or at its end.
// Returns 0, or an error number: ECANCELED when the waits were woken.
int WaitReady(int fd, short events);

// Reads up to size bytes from fd once something can be read; returns the
// count (0 at the end), or -1 with errno set (ECANCELED when the waits were
// woken). A descriptor that someone made non-blocking is waited on too.
ssize_t ReadWhenReady(int fd, void* data, std::size_t size);

// Writes to a descriptor, waiting for room as often as needed. A pipe is
// written through a non-blocking description of its own, opened anew
// (/proc/self/fd), so that large writes never block and the flags of the
// description others share stay as they are; where that cannot be opened,
// and on a terminal, the writer waits for room before each write of at
// most PIPE_BUF bytes, which then fits at once.
class TStreamWriter {
public:
    explicit TStreamWriter(int fd);
    ~TStreamWriter();
    TStreamWriter(const TStreamWriter&) = delete;
    TStreamWriter& operator=(const TStreamWriter&) = delete;

    // Writes all size bytes. Returns 0, or an error number (ECANCELED when
    // the waits were woken); written, when given, grows by each byte that
    // went out, also on failure.
    int Write(const void* data, std::size_t size, std::uint64_t* written = nullptr);

private:
    enum class Kind {
        Direct,    // regular files and devices that never wait for a reader
        Own,       // a pipe through its own non-blocking description
        Chunked,   // a pipe or terminal: PIPE_BUF bytes once there is room
        Socket,    // sent without waiting, whatever fits
    };
    int fd_;
    int own_ = -1;
    Kind kind_ = Kind::Direct;
};

// One write with a writer of its own.
int WriteWhenReady(int fd, const void* data, std::size_t size, std::uint64_t* written = nullptr);

}  // namespace platform

// Preloaded into veilbox-cli by the tests: right after one chosen file call
// returns (right before, for poll), it does one chosen thing, so that a test
// can place an event at an exact point of a run without depending on timing.
//   VBX_INJECT_ON      "fsync", "rename" (rename and renameat2 alike),
//                      "poll" (as a wait begins), "read" (a read that got
//                      bytes) or "progress" (a progress report of the test
//                      build of the program, done and total as "D/T")
//   VBX_INJECT_MATCH   text that the file's path (fsync, read; for poll,
//                      the path of the first descriptor waited on), the
//                      new name (rename) or the report must contain
//   VBX_INJECT_SKIP    how many matching calls to let pass first (0)
//   VBX_INJECT_SIGNAL  a signal number to raise
//   VBX_INJECT_APPEND  a file to append "appended" to
//   VBX_INJECT_PUT     a file to put "intruder" at, replacing what is there
//   VBX_INJECT_THROW   when set, std::bad_alloc thrown out of the call, as an
//                      allocation failing there would be (fsync, read and
//                      poll only: the C library declares the others never
//                      to throw)
// It fires once. Apart from that, VBX_INJECT_LOG names a file that gets a
// line "D T" for every progress report.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

bool gFired = false;

const char* Env(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

void WriteFile(const std::string& path, int flags, const char* text)
{
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, text, std::strlen(text));
    ::close(fd);
}

bool Watching(const char* call)
{
    const char* on = Env("VBX_INJECT_ON");
    return !gFired && on && std::strcmp(on, call) == 0;
}

void MaybeFire(const char* call, const std::string& path)
{
    static long gSkipped = 0;
    const char* match = Env("VBX_INJECT_MATCH");
    if (!Watching(call) || (match && path.find(match) == std::string::npos)) return;
    const char* skip = Env("VBX_INJECT_SKIP");
    if (skip && gSkipped++ < std::atol(skip)) return;
    gFired = true;
    if (const char* append = Env("VBX_INJECT_APPEND")) WriteFile(append, O_APPEND, "appended");
    if (const char* put = Env("VBX_INJECT_PUT")) {
        const std::string temp = std::string(put) + ".injected";
        WriteFile(temp, O_CREAT | O_TRUNC, "intruder");
        using Fn = int (*)(const char*, const char*);
        static Fn realRename = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
        realRename(temp.c_str(), put);
    }
    if (const char* signal = Env("VBX_INJECT_SIGNAL")) ::raise(std::atoi(signal));
    if (Env("VBX_INJECT_THROW")) throw std::bad_alloc();
}

// What a descriptor refers to: a path, or "pipe:[...]" and the like.
std::string PathOf(int fd)
{
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

extern "C" int fsync(int fd)
{
    using Fn = int (*)(int);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
    const int rc = real(fd);
    const int saved = errno;
    MaybeFire("fsync", PathOf(fd));
    errno = saved;
    return rc;
}

// Before the call: a signal raised here comes after the program last looked
// for one and before it waits.
extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout)
{
    using Fn = int (*)(struct pollfd*, nfds_t, int);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "poll"));
    if (count > 0) {
        const int saved = errno;
        MaybeFire("poll", PathOf(fds[0].fd));
        errno = saved;
    }
    return real(fds, count, timeout);
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    using Fn = int (*)(int, const char*, int, const char*, unsigned int);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "renameat2"));
    const int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
    const int saved = errno;
    if (rc == 0) MaybeFire("rename", newpath);
    errno = saved;
    return rc;
}

extern "C" int rename(const char* oldpath, const char* newpath)
{
    using Fn = int (*)(const char*, const char*);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
    const int rc = real(oldpath, newpath);
    const int saved = errno;
    if (rc == 0) MaybeFire("rename", newpath);
    errno = saved;
    return rc;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Fn = ssize_t (*)(int, void*, size_t);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "read"));
    const ssize_t rc = real(fd, buffer, count);
    if (rc > 0 && Watching("read")) {
        const int saved = errno;
        MaybeFire("read", PathOf(fd));
        errno = saved;
    }
    return rc;
}

// Looked up by the test build of veilbox-cli, which calls it at each
// progress report.
extern "C" __attribute__((visibility("default"))) void veilbox_inject_progress(uint64_t done, uint64_t total)
{
    const int saved = errno;
    const std::string report = std::to_string(done) + "/" + std::to_string(total);
    if (const char* log = Env("VBX_INJECT_LOG"))
        WriteFile(log, O_CREAT | O_APPEND, (std::to_string(done) + " " + std::to_string(total) + "\n").c_str());
    MaybeFire("progress", report);
    errno = saved;
}

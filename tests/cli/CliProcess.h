#pragma once
// Runs the built veilbox-cli as a child process: chosen arguments, a clean
// environment plus chosen variables, a working directory, optionally
// without a controlling terminal, as another user, or on a pseudo-terminal;
// collects its exit and both output streams.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace clitest {

// The program the tests run as their child: the build's, or the one the
// environment names (the sanitized twin of these tests runs the sanitized
// program). The children never see the variable.
inline const char* CliPath()
{
    const char* named = std::getenv("VEILBOX_TEST_CLI");
    return named && *named ? named : VEILBOX_CLI_BUILT_PATH;
}
#define VEILBOX_CLI_PATH (::clitest::CliPath())

struct CliCall {
    std::string program;                            // empty: the tests' build of veilbox-cli
    std::vector<std::string> args;                  // after the program name
    std::map<std::string, std::string> env;         // added to a copy without VEILBOX_*
    std::string cwd;                                // empty: the test's current directory
    bool newSession = false;                        // setsid(): no controlling terminal
    int uid = -1;                                   // run as this user (and its group id)
    std::map<int, std::string> inputs;              // descriptor -> bytes on a pipe (0: else /dev/null)
    std::vector<int> closed;                        // descriptors (0 to 2) closed when it starts
    long fileSizeLimit = -1;                        // bytes, as ulimit -f sets it
    std::vector<std::string> through;               // run under this program and its arguments (a tracer)
    std::string stdoutFile;                         // standard output opened on this file, not read back
    // Standard output a pipe whose reading end is closed, with SIGPIPE
    // ignored as a parent may leave it (else the first write ends the
    // program by that signal).
    bool stdoutUnread = false;
};

struct Outcome {
    int status = 0;  // raw wait status
    std::string out;
    std::string err;

    bool Exited() const { return WIFEXITED(status); }
    int Code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    int Signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

inline std::vector<std::string> ChildEnvironment(const CliCall& rs)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VEILBOX_", 8) == 0) continue;
        const char* eq = std::strchr(*e, '=');
        if (eq && rs.env.count(std::string(*e, static_cast<std::size_t>(eq - *e)))) continue;  // given anew
        env.emplace_back(*e);
    }
    for (const auto& [k, v] : rs.env) env.push_back(k + "=" + v);
    return env;
}

// In the child after fork: the working directory, the user, then exec.
[[noreturn]] inline void ExecCli(const CliCall& rs, const std::vector<std::string>& env)
{
    std::string program = rs.program.empty() ? std::string(VEILBOX_CLI_PATH) : rs.program;
    // Opened while still root: the build directory may be closed to the user
    // the child becomes.
    const int programFd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (programFd < 0) ::_exit(127);
    if (!rs.cwd.empty() && ::chdir(rs.cwd.c_str()) != 0) ::_exit(126);
    if (rs.uid >= 0 && (::setgid(static_cast<gid_t>(rs.uid)) != 0 || ::setuid(static_cast<uid_t>(rs.uid)) != 0))
        ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> args = rs.args;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (!rs.through.empty()) {
        std::vector<std::string> through = rs.through;
        std::vector<char*> all;
        for (std::string& t : through) all.push_back(t.data());
        all.insert(all.end(), argv.begin(), argv.end());
        ::execvpe(all[0], all.data(), envp.data());
        ::_exit(127);
    }
    ::fexecve(programFd, argv.data(), envp.data());
    ::_exit(127);
}

// A started child with its output pipes; Wait() drains them and reaps it.
class Child {
public:
    explicit Child(const CliCall& rs)
    {
        const std::vector<std::string> env = ChildEnvironment(rs);
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        // Each input is written whole before the child starts (they are
        // small enough for a pipe's buffer) and its writing end closed.
        std::map<int, int> readEnds;
        for (const auto& [fd, bytes] : rs.inputs) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) return;
            (void)!::write(p[1], bytes.data(), bytes.size());
            ::close(p[1]);
            readEnds[fd] = p[0];
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            if (rs.newSession) ::setsid();
            const int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (const auto& [fd, end] : readEnds) {
                if (fd == end)
                    ::fcntl(fd, F_SETFD, 0);
                else
                    ::dup2(end, fd);  // the copy is not closed on exec
            }
            if (!rs.stdoutFile.empty()) {
                const int fd = ::open(rs.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0) ::_exit(125);
                ::dup2(fd, 1);
                ::close(fd);
            }
            if (rs.stdoutUnread) {
                int unread[2];
                if (::pipe(unread) != 0) ::_exit(125);
                ::close(unread[0]);
                ::dup2(unread[1], 1);
                ::close(unread[1]);
                ::signal(SIGPIPE, SIG_IGN);
            }
            for (int fd : rs.closed) ::close(fd);
            if (rs.fileSizeLimit >= 0) {
                const struct rlimit limit = {static_cast<rlim_t>(rs.fileSizeLimit),
                                             static_cast<rlim_t>(rs.fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ExecCli(rs, env);
        }
        for (const auto& [fd, end] : readEnds) ::close(end);
        ::close(out[1]);
        ::close(err[1]);
        outFd_ = out[0];
        errFd_ = err[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }

    pid_t Pid() const { return pid_; }

    // Waits until the child stops (SIGSTOP); false if it ended instead.
    bool WaitStopped()
    {
        int status = 0;
        while (::waitpid(pid_, &status, WUNTRACED) < 0) {
            if (errno != EINTR) return false;
        }
        if (WIFSTOPPED(status)) return true;
        reaped_ = true;
        return false;
    }

    // limitSeconds > 0 guards against a hang: a child still there after
    // that long is killed (SIGKILL), which fails the caller's checks on how
    // it ended.
    Outcome Wait(int limitSeconds = 0)
    {
        Outcome o;
        struct pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        std::string* sinks[2] = {&o.out, &o.err};
        int open = 2;
        const time_t deadline = ::time(nullptr) + limitSeconds;
        while (open > 0) {
            if (limitSeconds > 0 && ::time(nullptr) > deadline) {
                ::kill(pid_, SIGKILL);
                limitSeconds = 0;
            }
            if (::poll(fds, 2, limitSeconds > 0 ? 100 : -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        ::waitpid(pid_, &o.status, 0);
        reaped_ = true;
        return o;
    }

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    bool reaped_ = false;
};

inline Outcome RunCli(const CliCall& rs)
{
    Child child(rs);
    return child.Wait();
}

// An Ed25519 key made by ssh-keygen in the current directory (NAME and
// NAME.pub), locked with passphrase unless it is empty, at the fewest
// rounds, so that opening it costs little. False when it was not made.
inline bool MakeSshKey(const std::string& name, const std::string& passphrase)
{
    const std::string line = "ssh-keygen -q -t ed25519 -a 2 -C 'a test key' -N '" + passphrase + "' -f '" + name +
                             "' </dev/null >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// --- The preloaded library (Inject.cpp) ------------------------------------

// A copy of the preloaded library that any user can load: a run as another
// user may come from a build directory closed to that user, and a library
// the loader cannot open is skipped without a word.
class TSharedInjectLibrary {
public:
    TSharedInjectLibrary()
    {
        char dir[] = "/tmp/veilbox-inject-XXXXXX";
        if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
        dir_ = dir;
        ::chmod(dir, 0755);
        path_ = dir_ + "/inject.so";
        std::filesystem::copy_file(VEILBOX_INJECT_PATH, path_);
        ::chmod(path_.c_str(), 0755);
    }
    ~TSharedInjectLibrary()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

inline const std::string& InjectLibrary()
{
    static const TSharedInjectLibrary library;
    return library.Path();
}

// The preloaded library, told to act (action: its VBX_INJECT_* settings)
// right after a call.
inline std::map<std::string, std::string> Inject(const std::string& call, const std::string& match,
                                                 const std::map<std::string, std::string>& action)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::map<std::string, std::string> env = {
        {"LD_PRELOAD", InjectLibrary()},
        {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
        {"VBX_INJECT_ON", call},
        {"VBX_INJECT_MATCH", match}};
    for (const auto& [k, v] : action) env[k] = v;
    return env;
}

// At progress report number skip (from 0) of the test build's run, done and
// total as "D/T".
inline std::map<std::string, std::string> AtReport(long skip, const std::map<std::string, std::string>& action)
{
    std::map<std::string, std::string> env = Inject("progress", "", action);
    env["VBX_INJECT_SKIP"] = std::to_string(skip);
    return env;
}

// Right after the output's temporary file is flushed, before it takes its name.
inline std::map<std::string, std::string> BeforeTheName(const std::map<std::string, std::string>& action)
{
    return Inject("fsync", ".veilbox-partial", action);
}

}  // namespace clitest

// veilbox-cli on its standard streams and other descriptors: a descriptor
// closed at the start is no stream, a decode to standard output that fails
// says what already went out, every blocking wait ends on a signal, and a
// run that keeps its input only reads it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "age/Age.h"
#include "CliProcess.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using clitest::CliCall;
using clitest::Outcome;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Env = std::map<std::string, std::string>;

std::set<std::string> Names(const fs::path& dir = ".")
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// Everything left in a pipe whose writers are gone.
std::string Drain(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// The program with descriptors of the test's choosing: each of fds is the
// test's descriptor that the child gets under that number (the test keeps
// its own, so a pipe's other end stays there and nothing arrives or drains
// unless the test says so); 0 and 1 are /dev/null unless given, 2 is a pipe
// the test reads. With terminal, the child leads a session whose
// controlling terminal is a new pseudo-terminal.
class Launched {
public:
    Launched(const CliCall& rs, const std::map<int, int>& fds, bool terminal = false)
    {
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) return;
        if (terminal) {
            if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
            ::fcntl(master_, F_SETFD, FD_CLOEXEC);
            ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        }
        const std::vector<std::string> env = clitest::ChildEnvironment(rs);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (terminal) {
                ::setsid();
                ::ioctl(slave_, TIOCSCTTY, 0);
            }
            std::map<int, int> wanted = fds;
            const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (!wanted.count(0)) wanted[0] = devnull;
            if (!wanted.count(1)) wanted[1] = devnull;
            wanted[2] = err[1];
            // Out of the way first, so that no copy overwrites a source.
            std::map<int, int> high;
            for (const auto& [target, source] : wanted) high[target] = ::fcntl(source, F_DUPFD_CLOEXEC, 100);
            for (const auto& [target, source] : high) ::dup2(source, target);
            clitest::ExecCli(rs, env);
        }
        ::close(err[1]);
        errFd_ = err[0];
    }
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;
    ~Launched()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {errFd_, master_, slave_})
            if (fd >= 0) ::close(fd);
    }

    pid_t Pid() const { return pid_; }

    // Waits until the program sleeps inside a system call: blocked in a
    // wait, as nothing else it does sleeps. False if it ended first or
    // never got there.
    bool Blocked()
    {
        const std::string proc = "/proc/" + std::to_string(pid_);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream statFile(proc + "/stat");
            std::string stat;
            std::getline(statFile, stat);
            const auto close = stat.rfind(')');
            const char state = close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
            if (state == '?' || state == 'Z') return false;
            std::ifstream syscallFile(proc + "/syscall");
            std::string call;
            syscallFile >> call;
            if (state == 'S' && !call.empty() && call != "running") return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    // Reads its standard error (and out, the test's end of a pipe, into
    // read) until it ends; killed if it is still there after limit, which
    // then fails the caller's checks on how it ended.
    int End(std::chrono::seconds limit, int out = -1, std::string* read = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
            struct pollfd p[2] = {{errFd_, POLLIN, 0}, {out, POLLIN, 0}};
            if (::poll(p, out >= 0 ? 2 : 1, 20) > 0) {
                ReadErr();
                if (p[1].revents) Take(out, read);
            }
        }
        reaped_ = true;
        ReadErr();
        if (out >= 0) Take(out, read);
        return status;
    }
    const std::string& Err() const { return err_; }
    bool EchoOn() const
    {
        struct termios t {};
        return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

private:
    // What fd holds now, without waiting.
    static void Take(int fd, std::string* into)
    {
        char buffer[65536];
        struct pollfd p = {fd, POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            into->append(buffer, static_cast<std::size_t>(n));
        }
    }
    void ReadErr() { Take(errFd_, &err_); }

    pid_t pid_ = -1;
    int errFd_ = -1;
    int master_ = -1;
    int slave_ = -1;
    bool reaped_ = false;
    std::string err_;
};

// A pipe whose two ends the test holds.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe()
    {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void CloseWrite()
    {
        ::close(write);
        write = -1;
    }
};

// An identity "id" of the test's own, and age files for its recipient.
class CliStreamsTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ::chmod(".", 0755);  // some runs are another user's
        identity_ = age::X25519Identity::Generate();
        ASSERT_TRUE(identity_);
        recipient_ = identity_->Recipient().Encode();
        WriteAll("id", std::string(age::View(identity_->Encode())) + "\n");
        ::chmod("id", 0600);
    }

    std::string Lock(const std::string& plain) const
    {
        age::StringSink sink;
        age::Encryptor writer(sink);
        age::EncryptOptions options;
        options.recipients = {std::make_shared<age::X25519Recipient>(identity_->Recipient())};
        EXPECT_TRUE(writer.Begin(options).ok());
        EXPECT_TRUE(writer.Write(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()).ok());
        EXPECT_TRUE(writer.Finish().ok());
        return sink.bytes;
    }
    std::string Unlock(const std::string& locked) const
    {
        age::MemorySource source(locked);
        age::Decryptor reader(source);
        age::DecryptOptions options;
        options.identities = {std::make_shared<age::X25519Identity>(*identity_)};
        age::StringSink sink;
        if (!reader.ReadHeader().ok() || !reader.Unlock(options).ok()) return "(not opened)";
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t got = 0;
            if (!reader.ReadBatch(data, got).ok()) return "(damaged)";
            if (got == 0) return sink.bytes;
            sink.bytes.append(reinterpret_cast<const char*>(data), got);
        }
    }

    std::optional<age::X25519Identity> identity_;
    std::string recipient_;
};

// "-" on a descriptor that was closed when the program started reads
// /dev/null, and -o - on one writes there: the run would look done with
// nothing read or nothing delivered. Such a run is refused before anything
// is touched; keygen, whose key would be lost, too; and a password
// descriptor that was not open.
TEST_F(CliStreamsTest, DescriptorsClosedAtTheStartAreNoStreams)
{
    WriteAll("f", "plain");
    WriteAll("f.age", Lock("plain"));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int closed;
        int code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"encode from standard input", {"encode", "-r", recipient_, "-", "-o", "o.age"}, 0, 2,
         "veilbox-cli: standard input is closed: \"-\" has nothing to read\n"},
        {"decode from standard input", {"decode", "-i", "id", "-", "-o", "out"}, 0, 2, "standard input is closed"},
        {"encode to standard output", {"encode", "-r", recipient_, "-o", "-", "f"}, 1, 2,
         "veilbox-cli: standard output is closed: -o - has nowhere to write\n"},
        {"decode to standard output", {"decode", "-i", "id", "-o", "-", "f.age"}, 1, 2, "standard output is closed"},
        {"keygen to standard output", {"keygen"}, 1, 2,
         "veilbox-cli: keygen: standard output is closed, so the new key would be lost: name a file with -o\n"},
        {"keygen to -o -", {"keygen", "-o", "-"}, 1, 2, "standard output is closed"},
        {"-R - from standard input", {"encode", "-R", "-", "-o", "g.age", "f"}, 0, 2,
         "veilbox-cli: standard input is closed: -R - has nothing to read\n"},
        {"-i - from standard input", {"decode", "-i", "-", "-o", "g", "f.age"}, 0, 2, "-i - has nothing to read"},
        {"keygen -y from standard input", {"keygen", "-y"}, 0, 2, "keygen -y: standard input is closed"},
        // Not open at the start, so a descriptor the program opens itself
        // may take its number: it is never read as the passwords.
        {"a password descriptor that was not open", {"encode", "--strong", "--password-fd", "3", "-o", "g.age", "f"},
         3, 2, "cannot read descriptor 3 (--password-fd): Bad file descriptor"},
        {"keygen to a file needs no standard output", {"keygen", "-o", "new.id"}, 1, 0, "Public key: age1"},
    };
    const std::set<std::string> before = Names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliCall rs;
        rs.args = c.args;
        rs.closed = {c.closed};
        const Outcome r = clitest::RunCli(rs);
        EXPECT_EQ(r.Code(), c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.code == 0) continue;
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(ReadAll("f"), "plain");
    }
    EXPECT_TRUE(fs::exists("new.id"));
}

// "-" without -o reads standard input and writes standard output; -o given
// still names the output. Nothing else appears in the directory.
TEST_F(CliStreamsTest, StandardInputWithoutOutputWritesStandardOutput)
{
    const std::string plain = "streamed plain";
    const std::set<std::string> before = Names();

    CliCall lock;
    lock.args = {"encode", "-r", recipient_, "-"};
    lock.inputs = {{0, plain}};
    const Outcome locked = clitest::RunCli(lock);
    ASSERT_EQ(locked.Code(), 0) << locked.err;
    EXPECT_EQ(Unlock(locked.out), plain);
    EXPECT_EQ(Names(), before);

    CliCall open;
    open.args = {"decode", "-i", "id", "-"};
    open.inputs = {{0, locked.out}};
    const Outcome opened = clitest::RunCli(open);
    ASSERT_EQ(opened.Code(), 0) << opened.err;
    EXPECT_EQ(opened.out, plain);
    EXPECT_EQ(Names(), before);

    lock.args = {"encode", "-r", recipient_, "-o", "named.age", "-"};
    const Outcome named = clitest::RunCli(lock);
    ASSERT_EQ(named.Code(), 0) << named.err;
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(Unlock(ReadAll("named.age")), plain);

    // With standard output closed there is nowhere to write: refused.
    lock.args = {"encode", "-r", recipient_, "-"};
    lock.closed = {1};
    const Outcome closed = clitest::RunCli(lock);
    EXPECT_EQ(closed.Code(), 2);
    EXPECT_NE(closed.err.find("standard output is closed: the output of \"-\" has nowhere to go"),
              std::string::npos)
        << closed.err;
}

// A damaged file decoded to standard output has let its first verified
// chunks go before the damage shows: the message counts them, and the exit
// status is still that of a failed file.
TEST_F(CliStreamsTest, AFailedDecodeToStandardOutputCountsWhatWentOut)
{
    const std::string plain = RandomBytes(1 << 20, 21);
    const std::string locked = Lock(plain);
    const std::string cut = locked.substr(0, locked.size() - 1000);
    WriteAll("cut.age", cut);
    for (const bool fromStdin : {false, true}) {
        SCOPED_TRACE(fromStdin ? "from standard input" : "from a file");
        CliCall rs;
        rs.args = {"decode", "-i", "id", "-o", "-", fromStdin ? "-" : "cut.age"};
        Pipe out;
        std::map<int, int> fds = {{1, out.write}};
        const int in = ::open("cut.age", O_RDONLY | O_CLOEXEC);
        if (fromStdin) fds[0] = in;
        Launched child(rs, fds);
        ::close(in);
        out.CloseWrite();
        std::string went;
        const int status = child.End(60s, out.read, &went);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << child.Err();
        ASSERT_GT(went.size(), 0u);
        EXPECT_LT(went.size(), plain.size());
        EXPECT_TRUE(plain.compare(0, went.size(), went) == 0) << "not the verified start of the plain text";
        EXPECT_NE(child.Err().find("The first " + std::to_string(went.size()) + " bytes already went"),
                  std::string::npos)
            << child.Err();
        EXPECT_EQ(child.Err().find("\"-\""), std::string::npos) << child.Err();
        EXPECT_NE(child.Err().find(fromStdin ? "file on standard input is" : "cut.age\" is"), std::string::npos)
            << child.Err();
        EXPECT_TRUE(ReadAll("cut.age") == cut);
    }
}

// Standard input that cannot be read (here a directory) fails the run
// with the system's reason, as a file's read error does, whichever way the
// run goes: no "internal problem", and nothing written.
TEST_F(CliStreamsTest, UnreadableStandardInputIsSaidWithItsCause)
{
    const std::set<std::string> before = Names();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"encode", "-r", recipient_, "-", "-o", "o.age"}, "Encoding failed (standard input: Is a directory)"},
        {{"decode", "-i", "id", "-", "-o", "out"}, "Decoding failed (standard input: Is a directory)"},
    };
    for (const auto& [args, says] : cases) {
        SCOPED_TRACE(args[0]);
        CliCall rs;
        rs.args = args;
        const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        Launched child(rs, {{0, directory}});
        ::close(directory);
        const int status = child.End(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << child.Err();
        EXPECT_NE(child.Err().find(says), std::string::npos) << child.Err();
        EXPECT_EQ(child.Err().find("Internal"), std::string::npos) << child.Err();
        EXPECT_EQ(Names(), before);
    }
}

// Each wait of the program ends on SIGINT, SIGTERM and SIGHUP: signalled
// once the program is blocked in it, and signalled just as the wait begins
// (from inside the program, after it last looked for a signal). Either way
// the program ends as the signal ends it, leaving the files as they were.
TEST_F(CliStreamsTest, SignalsEndEveryBlockingWait)
{
    const std::string plain = RandomBytes(1 << 20, 22);
    WriteAll("big.age", Lock(plain));
    WriteAll("f", "plain");
    ASSERT_EQ(::mkfifo("keys", 0600), 0);
    ASSERT_EQ(::mkfifo("pw", 0600), 0);
    struct Wait {
        const char* what;
        std::vector<std::string> args;
        bool heldStdin;     // a pipe on 0 that nothing is written to
        bool stalledStdout; // a pipe on 1 that nothing reads until the end
        bool heldFd3;       // a pipe on 3 that nothing is written to
        bool terminal;      // a controlling terminal where nobody types
        const char* match;  // the descriptor waited on, as the injection sees it
    };
    const std::vector<Wait> waits = {
        {"reading standard input", {"encode", "-r", recipient_, "-", "-o", "o.age"}, true, false, false, false,
         "pipe:"},
        {"writing a stalled standard output", {"decode", "-i", "id", "-o", "-", "big.age"}, false, true, false, false,
         "pipe:"},
        {"opening a named pipe as a key file", {"encode", "-R", "keys", "f"}, false, false, false, false, "/keys"},
        {"a named pipe as the password file", {"encode", "--strong", "--password-file", "pw", "f"}, false, false,
         false, false, "/pw"},
        {"a pipe as the password descriptor", {"encode", "--strong", "--password-fd", "3", "f"}, false, false, true,
         false, "pipe:"},
        {"the passphrase prompt", {"encode", "--strong", "f"}, false, false, false, true, "/dev/tty"},
    };
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    const std::set<std::string> before = Names();
    int row = 0;
    for (const Wait& w : waits) {
        for (const bool atStart : {false, true}) {
            const int signal = kSignals[(row + (atStart ? 1 : 0)) % 3];
            SCOPED_TRACE(std::string(w.what) + (atStart ? ", as the wait begins" : ", once blocked") + ", signal " +
                         std::to_string(signal));
            CliCall rs;
            rs.args = w.args;
            if (atStart) rs.env = clitest::Inject("poll", w.match, {{"VBX_INJECT_SIGNAL", std::to_string(signal)}});
            Pipe in, out, three;
            std::map<int, int> fds;
            if (w.heldStdin) fds[0] = in.read;
            if (w.stalledStdout) fds[1] = out.write;
            if (w.heldFd3) fds[3] = three.read;
            Launched child(rs, fds, w.terminal);
            out.CloseWrite();
            if (!atStart) {
                ASSERT_TRUE(child.Blocked()) << child.Err();
                ::kill(child.Pid(), signal);
            }
            // Generous: a wait that a signal does not end hangs for good.
            const int status = child.End(10s);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "killed") << ": "
                << child.Err();
            EXPECT_EQ(Names(), before);
            for (const std::string& name : Names())
                if (!before.count(name)) fs::remove(name);  // so that the next row starts clean
            EXPECT_EQ(ReadAll("f"), "plain");
            if (w.terminal) {
                EXPECT_TRUE(child.EchoOn());
            }
            if (w.stalledStdout) {
                // What went out before the signal is said, to be discarded.
                const std::string went = Drain(out.read);
                EXPECT_TRUE(plain.compare(0, went.size(), went) == 0);
                EXPECT_NE(child.Err().find(std::to_string(went.size()) + " bytes already went"), std::string::npos)
                    << child.Err();
            }
        }
        ++row;
    }
}

// A run that never deletes or overwrites its input (one that writes to
// standard output) only reads it: a file of mode 400 (as its owner, who is
// not root) and a file with several names will do. A run that deletes its
// input keeps refusing both.
TEST_F(CliStreamsTest, RunsThatKeepTheirInputOnlyReadIt)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
    const std::string plain = RandomBytes(100000, 23);
    const std::string locked = Lock(plain);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool lockedInput;  // the input is the age file, else the plain text
        unsigned mode;
        bool secondName;
        int code;
    };
    const std::vector<Case> cases = {
        {"decode -o - of a read-only file", {"decode", "-i", "id", "-o", "-", "in"}, true, 0400, false, 0},
        {"decode -o - of a file with two names", {"decode", "-i", "id", "-o", "-", "in"}, true, 0600, true, 0},
        {"encode -o - of a read-only file", {"encode", "-r", recipient_, "-o", "-", "in"}, false, 0400, false, 0},
        {"encode -o - of a file with two names", {"encode", "-r", recipient_, "-o", "-", "in"}, false, 0600, true,
         0},
        {"decode of a read-only file into a file", {"decode", "-i", "id", "-o", "out", "in"}, true, 0400, false, 1},
        {"decode of a file with two names into a file", {"decode", "-i", "id", "-o", "out", "in"}, true, 0600, true,
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = Dir() / ("case" + std::to_string(n++));
        fs::create_directory(dir);
        const std::string input = c.lockedInput ? locked : plain;
        WriteAll(dir / "in", input);
        fs::copy_file("id", dir / "id");
        if (c.secondName) fs::create_hard_link(dir / "in", dir / "other");
        for (const fs::path& p : {dir, dir / "in", dir / "id"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        ::chmod((dir / "in").c_str(), c.mode);
        CliCall rs;
        rs.args = c.args;
        rs.cwd = dir.string();
        rs.uid = 65534;
        const Outcome r = clitest::RunCli(rs);
        EXPECT_EQ(r.Code(), c.code) << r.err;
        EXPECT_TRUE(ReadAll(dir / "in") == input) << "the input changed";
        std::set<std::string> names = {"id", "in"};
        if (c.secondName) names.insert("other");
        EXPECT_EQ(Names(dir), names) << "a file was written or removed";
        if (c.code != 0) continue;
        const std::string opened = c.lockedInput ? r.out : Unlock(r.out);
        EXPECT_TRUE(opened == plain) << "standard output is not the plain text or does not open to it";
    }
}

}  // namespace

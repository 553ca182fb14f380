// veilbox-cli under signals and on a terminal: a signal cancels the file
// under way and ends the program as the signal would; the password prompt
// reads without echo and always gives the terminal back; the progress bar
// shows on a terminal only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "age/Age.h"
#include "CliProcess.h"
#include "FreedBlocks.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using clitest::Child;
using clitest::Outcome;
using clitest::CliCall;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::map<std::string, std::string> kEnvPasswords = {{"VEILBOX_PASSWORD1", "alpha1"},
                                                          {"VEILBOX_PASSWORD2", "bravo2"}};

// A file of this many bytes gives the bar several reports to draw.
constexpr std::size_t kProgressSize = 3u << 20;

// Random bytes at both ends and a hole between: quick to make and to read,
// and every byte of it still goes through the layers.
void WriteBig(const fs::path& path, std::size_t size)
{
    const std::string ends = RandomBytes(1 << 20, 5);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(ends.data(), static_cast<std::streamsize>(ends.size()));
    }
    fs::resize_file(path, size - ends.size());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(ends.data(), static_cast<std::streamsize>(ends.size()));
}

// "f.Crypto", locked with kEnvPasswords: a file a decode asks passwords
// for. Returns its bytes.
std::string LockedFile()
{
    WriteAll("f", "plain");
    CliCall rs;
    rs.args = {"encode", "f"};
    rs.env = kEnvPasswords;
    const Outcome r = clitest::RunCli(rs);
    EXPECT_EQ(r.Code(), 0) << r.err;
    return ReadAll("f.Crypto");
}

bool AnythingBut(const fs::path& dir, const std::set<std::string>& names)
{
    for (const auto& entry : fs::directory_iterator(dir))
        if (!names.count(entry.path().filename().string())) return true;
    return false;
}

class CliSignalTest : public TempDirTest, public ::testing::WithParamInterface<int> {};

// The signal comes at a fixed point of the first file's run: right after its
// output was flushed, before it takes its name.
TEST_P(CliSignalTest, CancelsTheFileUnderWayAndEndsByTheSignal)
{
    const int signal = GetParam();
    const std::string plain = RandomBytes(100000, 5);
    WriteAll("big", plain);
    WriteAll("next", "never started");

    CliCall rs;
    rs.args = {"encode", "-e", "big", "next"};
    rs.env = kEnvPasswords;
    for (const auto& [k, v] : clitest::BeforeTheName({{"VBX_INJECT_SIGNAL", std::to_string(signal)}})) rs.env[k] = v;
    const Outcome r = clitest::RunCli(rs);

    EXPECT_EQ(r.Signal(), signal) << "exit " << r.Code() << ": " << r.err;
    EXPECT_NE(r.err.find("big: Cancelled"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadAll("big") == plain) << "the input changed";
    EXPECT_EQ(ReadAll("next"), "never started");
    EXPECT_FALSE(AnythingBut(".", {"big", "next"})) << "an output or scratch file was left";
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup");
                         });

// The program on a pseudo-terminal that is its controlling terminal; the
// test keeps the slave side open to look at the terminal's modes.
class PtyChild {
public:
    explicit PtyChild(const CliCall& rs, unsigned short columns = 80)
    {
        struct winsize size {};
        size.ws_col = columns;
        size.ws_row = 24;
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        const std::vector<std::string> env = clitest::ChildEnvironment(rs);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(slave_, 0);
            ::dup2(slave_, 1);
            ::dup2(slave_, 2);
            ::close(master_);
            clitest::ExecCli(rs, env);
        }
    }
    ~PtyChild()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(master_);
        ::close(slave_);
    }

    // Reads what the program writes until text appears (or a time limit).
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_.find(text, from_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            Drain(50);
        }
        from_ = seen_.find(text, from_) + text.size();
        return true;
    }
    void Type(const std::string& text) { (void)!::write(master_, text.data(), text.size()); }
    int Wait()
    {
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) Drain(20);
        reaped_ = true;
        Drain(0);
        return status;
    }
    // The same for a program that should end by itself: killed (and so
    // failing the caller's checks) if it is still there after limit, for
    // example waiting at a prompt.
    int WaitOrKill(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) ::kill(pid_, SIGKILL);
            Drain(20);
        }
        reaped_ = true;
        Drain(0);
        return status;
    }
    bool EchoOn() const
    {
        struct termios t {};
        ::tcgetattr(slave_, &t);
        return (t.c_lflag & ECHO) != 0;
    }
    pid_t Pid() const { return pid_; }
    const std::string& Seen() const { return seen_; }

private:
    void Drain(int timeoutMs)
    {
        struct pollfd p = {master_, POLLIN, 0};
        while (::poll(&p, 1, timeoutMs) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            seen_.append(buffer, static_cast<std::size_t>(n));
            timeoutMs = 0;
        }
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string seen_;
    std::size_t from_ = 0;
};

class CliTerminalTest : public TempDirTest {};

TEST_F(CliTerminalTest, PromptAsksTwiceWithoutEchoAndGivesTheTerminalBack)
{
    WriteAll("f", "typed plain");
    CliCall rs;
    rs.args = {"encode", "f"};
    {
        PtyChild pty(rs);
        for (const auto& [prompt, answer] : std::vector<std::pair<std::string, std::string>>{
                 {"First password: ", "tty1"},
                 {"First password again: ", "tty1"},
                 {"Second password: ", "tty2"},
                 {"Second password again: ", "tty2"}}) {
            ASSERT_TRUE(pty.WaitFor(prompt)) << pty.Seen();
            EXPECT_FALSE(pty.EchoOn());
            pty.Type(answer + "\n");
        }
        const int status = pty.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.Seen();
        EXPECT_EQ(pty.Seen().find("tty1"), std::string::npos) << "a password was echoed";
        EXPECT_EQ(pty.Seen().find("tty2"), std::string::npos) << "a password was echoed";
        EXPECT_TRUE(pty.EchoOn());
    }
    // The typed passwords are the ones the file was locked with.
    CliCall back;
    back.args = {"decode", "f.Crypto"};
    back.env = {{"VEILBOX_PASSWORD1", "tty1"}, {"VEILBOX_PASSWORD2", "tty2"}};
    const Outcome r = clitest::RunCli(back);
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_EQ(ReadAll("f"), "typed plain");
}

// The passphrase typed at the prompt, read a byte at a time, leaves no copy
// in the blocks the program frees (the file's name, freed unwiped, shows
// that the look saw them).
TEST_F(CliTerminalTest, TypedPassphraseIsNotLeftInFreedMemory)
{
    const std::string passphrase = "typed at the prompt, thirty-seven bytes";
    const std::string input = "a-typed-input-with-a-long-name-0123456";
    WriteAll(input, "typed plain");
    const std::string dump = (fs::current_path() / "freed.dump").string();
    CliCall rs;
    rs.args = {"encode", "--strong", input};
    rs.env = clitest::DumpFreedBlocks(dump);
    rs.env["VEILBOX_TEST_SCRYPT_WORK_FACTOR"] = "2";
    PtyChild pty(rs);
    for (const char* prompt : {"Passphrase: ", "Passphrase again: "}) {
        ASSERT_TRUE(pty.WaitFor(prompt)) << pty.Seen();
        pty.Type(passphrase + "\n");
    }
    const int status = pty.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.Seen();
    const clitest::FreedBlocks seen = clitest::LookThrough(dump, {{"passphrase", passphrase}, {"name", input}});
    EXPECT_EQ(seen.holding.at("passphrase"), 0);
    EXPECT_GT(seen.holding.at("name"), 0) << "the look saw none of the " << seen.blocks << " blocks freed";
}

// An empty entry at the prompt of a new passphrase (an encode's, an
// upgrade's) gives a generated one, shown once on the terminal and not
// asked again; it opens the file. A decode's empty entry is no passphrase.
TEST_F(CliTerminalTest, EmptyNewPassphraseIsGeneratedAndShownOnce)
{
    const std::string tag = "using generated passphrase \"";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string prompt;
        std::string output;
        bool passwords;  // the layered file's, from the environment
    };
    LockedFile();
    WriteAll("g", "typed plain");
    const std::vector<Case> cases = {
        {"an encode", {"encode", "--strong", "g"}, "Passphrase: ", "g.age", false},
        {"an upgrade", {"upgrade", "f.Crypto"}, "New passphrase: ", "f.age", true},
    };
    std::set<std::string> generated;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliCall rs;
        rs.args = c.args;
        if (c.passwords) rs.env = kEnvPasswords;
        rs.env["VEILBOX_TEST_SCRYPT_WORK_FACTOR"] = "2";
        PtyChild pty(rs);
        ASSERT_TRUE(pty.WaitFor(c.prompt)) << pty.Seen();
        pty.Type("\n");
        const int status = pty.WaitOrKill(20s);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.Seen();
        const std::string& seen = pty.Seen();
        // The second prompt, not the word: "again" is one of the list's.
        const std::string second = c.prompt.substr(0, c.prompt.size() - 2) + " again: ";
        EXPECT_EQ(seen.find(second), std::string::npos) << "asked again: " << seen;
        const std::size_t at = seen.find(tag);
        ASSERT_NE(at, std::string::npos) << seen;
        EXPECT_EQ(seen.find(tag, at + 1), std::string::npos) << "shown twice: " << seen;
        const std::size_t from = at + tag.size();
        const std::string passphrase = seen.substr(from, seen.find('"', from) - from);
        EXPECT_EQ(std::count(passphrase.begin(), passphrase.end(), '-'), 9) << passphrase;
        EXPECT_EQ(seen.find("passphrase is weak"), std::string::npos) << seen;
        generated.insert(passphrase);

        const std::string bytes = ReadAll(c.output);
        age::MemorySource source(bytes);
        age::Decryptor reader(source);
        ASSERT_TRUE(reader.ReadHeader().ok());
        age::DecryptOptions options;
        options.identities = {std::make_shared<age::ScryptIdentity>(age::SecretFrom(passphrase))};
        EXPECT_TRUE(reader.Unlock(options).ok()) << passphrase;
    }
    EXPECT_EQ(generated.size(), 2u);

    // To open a file, an empty entry is refused, the file kept.
    CliCall rs;
    rs.args = {"decode", "-o", "back", "g.age"};
    PtyChild pty(rs);
    ASSERT_TRUE(pty.WaitFor("Passphrase: ")) << pty.Seen();
    pty.Type("\n");
    const int status = pty.WaitOrKill(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << pty.Seen();
    EXPECT_EQ(pty.Seen().find(tag), std::string::npos) << pty.Seen();
    EXPECT_NE(pty.Seen().find("the passphrase is empty"), std::string::npos) << pty.Seen();
    EXPECT_FALSE(fs::exists("back"));
}

// An age file is binary: standard output on a terminal does not get one,
// whether "-" chose it or -o - named it (exit 2, before anything is read);
// armored text it gets, and the input stays.
TEST_F(CliTerminalTest, BinaryOutputIsNotWrittenToATerminal)
{
    const auto id = age::X25519Identity::Generate();
    ASSERT_TRUE(id);
    const std::string recipient = id->Recipient().Encode();
    WriteAll("f", "plain");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {"\"-\" alone", {"encode", "-r", recipient, "-"}, 2},
        {"-o -", {"encode", "-r", recipient, "-o", "-", "-"}, 2},
        {"armored", {"encode", "-a", "-r", recipient, "-o", "-", "f"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliCall rs;
        rs.args = c.args;
        PtyChild pty(rs);
        const int status = pty.WaitOrKill(20s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << pty.Seen();
        EXPECT_EQ(pty.Seen().find("use -o or -a") != std::string::npos, c.code == 2) << pty.Seen();
        EXPECT_EQ(pty.Seen().find("-----BEGIN AGE ENCRYPTED FILE-----") != std::string::npos, c.code == 0)
            << pty.Seen();
        EXPECT_EQ(pty.Seen().find("age-encryption.org"), std::string::npos) << pty.Seen();
    }
    EXPECT_EQ(ReadAll("f"), "plain");
    EXPECT_FALSE(AnythingBut(".", {"f"}));
}

// A key file's passphrase is asked on the terminal, echo off, naming the
// file as given: a locked SSH key's only for a file that is for it (none for
// another, which a second key opens), a protected identity file's when it
// is read. A wrong one writes nothing and keeps the input, exit 3.
TEST_F(CliTerminalTest, KeyFilePassphrasesAreAskedForTheirFilesOnly)
{
    ASSERT_TRUE(clitest::MakeSshKey("k", "key words"));
    ASSERT_TRUE(clitest::MakeSshKey("o", ""));
    const auto id = age::X25519Identity::Generate();
    ASSERT_TRUE(id);
    WriteAll("id.txt", std::string(age::View(id->Encode())) + "\n");
    CliCall protect;
    protect.args = {"encode", "--strong", "--passphrase-fd", "3", "-o", "id.age", "id.txt"};
    protect.env = {{"VEILBOX_TEST_SCRYPT_WORK_FACTOR", "2"}};
    protect.inputs = {{3, "file words\n"}};
    protect.newSession = true;
    const Outcome made = clitest::RunCli(protect);
    ASSERT_EQ(made.Code(), 0) << made.err;
    WriteAll("f", "plain");
    for (const auto& [key, out] : std::vector<std::pair<std::string, std::string>>{
             {"-R k.pub", "mine.age"}, {"-R o.pub", "theirs.age"}, {"-r " + id->Recipient().Encode(), "x.age"}}) {
        CliCall rs;
        rs.args = {"encode", key.substr(0, 2), key.substr(3), "-o", out, "f"};
        rs.newSession = true;
        ASSERT_EQ(clitest::RunCli(rs).Code(), 0);
    }
    const std::string mine = ReadAll("mine.age");

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string prompt;  // empty: none may come
        std::string typed;
        int code;
    };
    const std::vector<Case> cases = {
        {"a file for another key", {"decode", "-i", "k", "-i", "o", "-o", "back", "theirs.age"}, "", "", 0},
        {"a wrong passphrase", {"decode", "-i", "k", "-o", "back", "mine.age"}, "Enter passphrase for \"k\": ",
         "other words", 3},
        {"the key's passphrase", {"decode", "-i", "k", "-o", "back", "mine.age"}, "Enter passphrase for \"k\": ",
         "key words", 0},
        {"a protected identity file", {"decode", "-i", "./id.age", "-o", "back", "x.age"},
         "Enter passphrase for identity file \"./id.age\": ", "file words", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliCall rs;
        rs.args = c.args;
        PtyChild pty(rs);
        if (!c.prompt.empty()) {
            ASSERT_TRUE(pty.WaitFor(c.prompt)) << pty.Seen();
            EXPECT_FALSE(pty.EchoOn());
            pty.Type(c.typed + "\n");
        }
        const int status = pty.WaitOrKill(20s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << pty.Seen();
        const std::string& seen = pty.Seen();
        // Prompts, not messages: a wrong passphrase's message says
        // "passphrase" too.
        const std::size_t first = seen.find("Enter passphrase");
        EXPECT_EQ(first == std::string::npos ? 0 : 1 + (seen.find("Enter passphrase", first + 1) != std::string::npos),
                  c.prompt.empty() ? 0 : 1)
            << "asked so often: " << seen;
        EXPECT_EQ(pty.Seen().find(c.typed.empty() ? "\x01" : c.typed), std::string::npos) << "echoed";
        EXPECT_TRUE(pty.EchoOn());
        EXPECT_EQ(fs::exists("back"), c.code == 0);
        if (c.code == 0) {
            EXPECT_EQ(ReadAll("back"), "plain");
        } else {
            EXPECT_TRUE(ReadAll("mine.age") == mine);
        }
        fs::remove("back");
    }
}

TEST_F(CliTerminalTest, EntriesThatDoNotMatchExitTwo)
{
    WriteAll("f", "plain");
    CliCall rs;
    rs.args = {"encode", "f"};
    PtyChild pty(rs);
    ASSERT_TRUE(pty.WaitFor("First password: "));
    pty.Type("one\n");
    ASSERT_TRUE(pty.WaitFor("First password again: "));
    pty.Type("other\n");
    const int status = pty.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << pty.Seen();
    EXPECT_NE(pty.Seen().find("do not match"), std::string::npos) << pty.Seen();
    EXPECT_TRUE(pty.EchoOn());
    EXPECT_EQ(ReadAll("f"), "plain");
    EXPECT_FALSE(fs::exists("f.Crypto"));
}

// A file the run would refuse outright is refused before any prompt: on a
// terminal, with no other password source, nothing is asked, and the files
// stay as they were.
TEST_F(CliTerminalTest, RefusalsComeBeforeAnyPrompt)
{
    WriteAll("f", "plain");
    WriteAll("f.age", "an older age file");
    WriteAll("f.Crypto", "an older locked file");
    WriteAll("locked.age", "age-encryption.org/v1\n-> X25519 abc\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"strong encode, the output exists", {"encode", "--strong", "f"}},
        {"strong encode, no such input", {"encode", "--strong", "gone"}},
        {"strong encode of an age file", {"encode", "--strong", "locked.age"}},
        {"layered encode, the output exists", {"encode", "f"}},
        {"decode of a file not locked", {"decode", "-o", "out", "f"}},
        {"strong encode into an existing name", {"encode", "--strong", "-o", "f.Crypto", "f"}},
        {"upgrade, the output exists", {"upgrade", "f.Crypto"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CliCall rs;
        rs.args = c.args;
        PtyChild pty(rs);
        const int status = pty.WaitOrKill(10s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.Seen();
        EXPECT_EQ(pty.Seen().find("assword"), std::string::npos) << "asked: " << pty.Seen();
        EXPECT_NE(pty.Seen().find(c.args.back()), std::string::npos) << "the file refused is named: " << pty.Seen();
        EXPECT_TRUE(pty.EchoOn());
    }
    EXPECT_EQ(ReadAll("f"), "plain");
    EXPECT_EQ(ReadAll("f.age"), "an older age file");
    EXPECT_EQ(ReadAll("f.Crypto"), "an older locked file");
    EXPECT_FALSE(fs::exists("out"));

    // A refused file does not stop the prompt for the next one, which is
    // asked for once, after the refusal.
    fs::remove("f.age");
    CliCall rs;
    rs.args = {"encode", "--strong", "gone", "f"};
    rs.env = {{"VEILBOX_TEST_SCRYPT_WORK_FACTOR", "2"}};
    PtyChild pty(rs);
    ASSERT_TRUE(pty.WaitFor("gone")) << pty.Seen();
    ASSERT_TRUE(pty.WaitFor("Passphrase: ")) << pty.Seen();
    pty.Type("typed words\n");
    ASSERT_TRUE(pty.WaitFor("Passphrase again: ")) << pty.Seen();
    pty.Type("typed words\n");
    const int status = pty.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << pty.Seen();
    EXPECT_TRUE(fs::exists("f.age"));
    EXPECT_FALSE(fs::exists("f"));
}

// upgrade asks on the terminal for the age file's own passphrase, twice and
// first, then takes the layered file's passwords (here from the
// environment); those passwords never become the passphrase.
TEST_F(CliTerminalTest, UpgradeAsksForANewPassphrase)
{
    struct Case {
        const char* what;
        std::string typed, again;
        int status;
    };
    const std::vector<Case> cases = {
        {"a new passphrase", "a new passphrase", "a new passphrase", 0},
        {"entries that differ", "a new passphrase", "another one", 2},
        {"the two passwords appended", "alpha1bravo2", "alpha1bravo2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string locked = LockedFile();
        CliCall rs;
        rs.args = {"upgrade", "f.Crypto"};
        rs.env = kEnvPasswords;
        rs.env["VEILBOX_TEST_SCRYPT_WORK_FACTOR"] = "2";
        PtyChild pty(rs);
        ASSERT_TRUE(pty.WaitFor("New passphrase: ")) << pty.Seen();
        EXPECT_FALSE(pty.EchoOn());
        pty.Type(c.typed + "\n");
        ASSERT_TRUE(pty.WaitFor("New passphrase again: ")) << pty.Seen();
        pty.Type(c.again + "\n");
        const int status = pty.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << pty.Seen();
        EXPECT_EQ(pty.Seen().find(c.typed), std::string::npos) << "echoed: " << pty.Seen();
        EXPECT_EQ(pty.Seen().find(c.again), std::string::npos) << "echoed: " << pty.Seen();
        EXPECT_TRUE(pty.EchoOn());
        if (c.status != 0) {
            EXPECT_TRUE(ReadAll("f.Crypto") == locked);
            EXPECT_FALSE(AnythingBut(".", {"f.Crypto"}));
            fs::remove("f.Crypto");
            continue;
        }
        EXPECT_FALSE(AnythingBut(".", {"f.age"}));
        for (const auto& [passphrase, opens] :
             std::vector<std::pair<std::string, bool>>{{"a new passphrase", true}, {"alpha1bravo2", false}}) {
            const std::string bytes = ReadAll("f.age");
            age::MemorySource source(bytes);
            age::Decryptor reader(source);
            ASSERT_TRUE(reader.ReadHeader().ok());
            age::DecryptOptions options;
            options.identities = {std::make_shared<age::ScryptIdentity>(age::SecretFrom(passphrase))};
            EXPECT_EQ(reader.Unlock(options).ok(), opens) << passphrase;
        }
        fs::remove("f.age");
    }
}

TEST_F(CliTerminalTest, SignalDuringThePromptRestoresEcho)
{
    const std::string locked = LockedFile();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        CliCall rs;
        rs.args = {"decode", "-o", "out", "f.Crypto"};
        PtyChild pty(rs);
        ASSERT_TRUE(pty.WaitFor("First password: "));
        ASSERT_FALSE(pty.EchoOn());
        ::kill(pty.Pid(), signal);
        const int status = pty.Wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_TRUE(pty.EchoOn());
    }
    EXPECT_TRUE(ReadAll("f.Crypto") == locked);
    EXPECT_FALSE(fs::exists("out"));
}

TEST_F(CliTerminalTest, ProgressBarOnATerminalOnlyForLongFilesAndNotWithQuiet)
{
    // A name longer than the terminal is wide.
    const std::string big = "a-big-file-whose-name-is-longer-than-the-terminal-is-wide.bin";
    WriteBig(big, kProgressSize);
    WriteAll("small", RandomBytes(100000, 1));
    CliCall rs;
    rs.env = kEnvPasswords;
    rs.args = {"encode", "-e", "small"};
    {
        // Done before the bar's delay: no bar.
        rs.env["VEILBOX_PROGRESS_DELAY_MS"] = "3600000";
        PtyChild pty(rs);
        const int status = pty.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.Seen();
        EXPECT_EQ(pty.Seen(), "");
    }
    // Past the delay, which is none here: the bar, whatever the file's size.
    rs.env["VEILBOX_PROGRESS_DELAY_MS"] = "0";
    rs.args = {"encode", "-e", big};
    {
        PtyChild pty(rs, 50);
        const int status = pty.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.Seen();
        const std::string& seen = pty.Seen();
        EXPECT_NE(seen.find("a-big-file-who...al-is-wide.bin ["), std::string::npos)
            << "no progress bar with the name cut in the middle: " << seen.substr(0, 200);
        EXPECT_NE(seen.find("100%"), std::string::npos);
        // One line each time, never as wide as the terminal: each drawing
        // starts with an erase and holds no line break.
        EXPECT_EQ(seen.find('\n'), std::string::npos);
        for (std::size_t at = seen.find("\r\033[K"); at != std::string::npos;) {
            const std::size_t next = seen.find("\r\033[K", at + 4);
            const std::string line = seen.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4);
            EXPECT_LE(line.size(), 49u) << line;
            at = next;
        }
        // The bar is cleared at the end: nothing after the last erase.
        EXPECT_EQ(seen.substr(seen.rfind("\r\033[K") + 4), "");
    }
    rs.args = {"decode", "-q", big + ".Crypto"};
    {
        PtyChild pty(rs);
        const int status = pty.Wait();
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pty.Seen();
        EXPECT_EQ(pty.Seen(), "");
    }
    // Standard error not a terminal: no bar.
    rs.args = {"encode", big};
    const Outcome r = clitest::RunCli(rs);
    ASSERT_EQ(r.Code(), 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace

namespace {

// The program as the foreground job of a terminal session, as under a shell
// with job control: a session leader holds the terminal and the program runs
// in a process group of its own, so that Ctrl-Z really stops it.
class JobChild {
public:
    explicit JobChild(const CliCall& rs)
    {
        int report[2];
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0 || ::pipe(report) != 0) return;
        const std::vector<std::string> env = clitest::ChildEnvironment(rs);
        leader_ = ::fork();
        if (leader_ == 0) {
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            const pid_t job = ::fork();
            if (job == 0) {
                ::setpgid(0, 0);
                ::signal(SIGTTOU, SIG_IGN);
                ::tcsetpgrp(slave_, ::getpid());
                ::signal(SIGTTOU, SIG_DFL);
                ::dup2(slave_, 0);
                ::dup2(slave_, 1);
                ::dup2(slave_, 2);
                ::close(master_);
                clitest::ExecCli(rs, env);
            }
            (void)!::write(report[1], &job, sizeof job);
            int status = 0;
            while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
            }
            ::_exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
        }
        ::close(report[1]);
        if (::read(report[0], &job_, sizeof job_) != sizeof job_) job_ = -1;
        ::close(report[0]);
    }
    ~JobChild()
    {
        if (job_ > 0) ::kill(job_, SIGKILL);
        if (leader_ > 0) ::waitpid(leader_, nullptr, 0);
        ::close(master_);
        ::close(slave_);
    }

    pid_t Job() const { return job_; }
    // The state letter of the program in /proc ('T' when stopped).
    char State() const
    {
        std::ifstream in("/proc/" + std::to_string(job_) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto close = line.rfind(')');
        return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    }
    bool EchoOn() const
    {
        struct termios t {};
        ::tcgetattr(slave_, &t);
        return (t.c_lflag & ECHO) != 0;
    }
    // Waits, reading the terminal, until done() holds (or a time limit).
    template <class Done>
    bool Until(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            struct pollfd p = {master_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buffer[256];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) seen_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return true;
    }
    const std::string& Seen() const { return seen_; }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t leader_ = -1;
    pid_t job_ = -1;
    std::string seen_;
};

}  // namespace

// Ctrl-Z at the prompt gives the shell its terminal back with echo on; fg
// turns echo off again for the rest of the prompt.
TEST_F(CliTerminalTest, StopAndContinueDuringThePromptKeepEchoRight)
{
    const std::string locked = LockedFile();
    CliCall rs;
    rs.args = {"decode", "-o", "out", "f.Crypto"};
    JobChild job(rs);
    ASSERT_GT(job.Job(), 0);
    ASSERT_TRUE(job.Until([&] { return job.Seen().find("First password: ") != std::string::npos; })) << job.Seen();
    ASSERT_FALSE(job.EchoOn());
    ::kill(job.Job(), SIGTSTP);
    ASSERT_TRUE(job.Until([&] { return job.State() == 'T'; }));
    EXPECT_TRUE(job.EchoOn()) << "stopped with echo off";
    ::kill(job.Job(), SIGCONT);
    EXPECT_TRUE(job.Until([&] { return !job.EchoOn(); })) << "echo stays on after fg";
    ::kill(job.Job(), SIGTERM);
    EXPECT_TRUE(job.Until([&] { return job.State() == '?' || job.State() == 'Z'; }));
    EXPECT_TRUE(job.EchoOn());
    EXPECT_TRUE(ReadAll("f.Crypto") == locked);
    EXPECT_FALSE(fs::exists("out"));
}

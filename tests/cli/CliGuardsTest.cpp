// veilbox-cli as a child process against what a hostile or unlucky moment
// does to its files: another file taking the output's name, writes to the
// input during the run, closed standard descriptors, backups that would
// replace, names other runs use, groups and hard links, signals at the edge
// of the output's publication, damaged input, names that could forge lines,
// and a file-size limit. Events are placed at an exact point of the run by a
// preloaded library, never by timing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "age/Age.h"
#include "CliProcess.h"
#include "platform/FileIO.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using clitest::Outcome;
using clitest::RunCli;
using clitest::CliCall;
using clitest::BeforeTheName;
using clitest::Inject;
using clitest::InjectLibrary;
namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;

const Env kPasswords = {{"VEILBOX_PASSWORD1", "alpha1"}, {"VEILBOX_PASSWORD2", "bravo2"}};
const std::string kPlain = RandomBytes(8192, 5);

Env With(Env env, const Env& more)
{
    for (const auto& [k, v] : more) env[k] = v;
    return env;
}


bool LeftoversIn(const fs::path& dir)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Ghost", 0) == 0 || name.rfind(".veilbox-partial", 0) == 0) return true;
    }
    return false;
}

// A name in the case's own directory, for the preloaded library (the program
// changes its directory); "@/" stands for that directory until the case runs.
std::string Abs(const std::string& name) { return "@/" + name; }

struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::string> args;
    Env env;
    int code;         // expected exit status; -1 when a signal ends it
    int signal;       // the signal that ends it
    std::string err;  // a part of standard error; empty: nothing on it
    std::function<void()> check;
    std::vector<int> closed = {};
    long fileSizeLimit = -1;
    int uid = -1;
    std::string stdoutFile = {};
    bool stdoutUnread = false;
};

class CliGuardsTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ::chmod(".", 0755);  // some cases run as another user
    }

    void RunCases(const std::vector<Case>& cases)
    {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const fs::path dir = Dir() / ("case" + std::to_string(n++));
            fs::create_directory(dir);
            ::chmod(dir.c_str(), 0755);
            fs::current_path(dir);
            WriteAll("f", kPlain);
            if (c.setup) c.setup();
            CliCall rs;
            rs.args = c.args;
            rs.env = c.env;
            for (auto& [key, value] : rs.env)
                if (value.rfind("@/", 0) == 0) value = (dir / value.substr(2)).string();
            for (std::string& arg : rs.args)
                if (arg.rfind("@/", 0) == 0) arg = (dir / arg.substr(2)).string();
            rs.closed = c.closed;
            rs.fileSizeLimit = c.fileSizeLimit;
            rs.uid = c.uid;
            rs.stdoutFile = c.stdoutFile;
            rs.stdoutUnread = c.stdoutUnread;
            const Outcome r = RunCli(rs);
            if (c.code >= 0) {
                EXPECT_EQ(r.Code(), c.code) << r.err;
            } else {
                EXPECT_EQ(r.Signal(), c.signal) << "exit " << r.Code() << ": " << r.err;
            }
            if (c.err.empty())
                EXPECT_EQ(r.err, "");
            else
                EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            if (c.check) c.check();
            EXPECT_FALSE(LeftoversIn(dir));
            fs::current_path(Dir());
        }
    }
};

// Locks "f" into "f.Crypto" with the usual passwords.
void Lock()
{
    CliCall rs;
    rs.args = {"encode", "f"};
    rs.env = kPasswords;
    const Outcome r = RunCli(rs);
    ASSERT_EQ(r.Code(), 0) << r.err;
}

// One identity for the age files of these tests.
const age::X25519Identity& TestIdentity()
{
    static const age::X25519Identity id = *age::X25519Identity::Generate();
    return id;
}

std::string TestRecipient() { return TestIdentity().Recipient().Encode(); }

// Locks "f" into the age file "f.age" for the test identity, whose key is
// then in "key.txt"; "f" is gone either way.
void LockStrong()
{
    WriteAll("key.txt", std::string(age::View(TestIdentity().Encode())) + "\n");
    CliCall rs;
    rs.args = {"encode", "-r", TestRecipient(), "f"};
    const Outcome r = RunCli(rs);
    ASSERT_EQ(r.Code(), 0) << r.err;
    std::error_code ec;
    fs::remove("f", ec);
}

TEST_F(CliGuardsTest, OutputsAppearOnlyUnderAFreeOrAgreedNameAndTheInputIsKeptOtherwise)
{
    const std::vector<Case> cases = {
        {"another file takes the free output name during the run",
         [] {
             fs::create_directory("shared");
             fs::create_directory("A");
             fs::rename("f", "A/x");
         },
         {"encode", "-o", "shared/out", "A/x"}, With(kPasswords, BeforeTheName({{"VBX_INJECT_PUT", Abs("shared/out")}})),
         1, 0, "was not written: another file took that name during the run",
         [] {
             EXPECT_TRUE(ReadAll("A/x") == kPlain);
             EXPECT_EQ(ReadAll("shared/out"), "intruder");
         }},
        {"the file agreed to replace is replaced by another during the run",
         [] {
             fs::create_directory("shared");
             WriteAll("shared/out", "older");
         },
         {"encode", "-f", "-o", "shared/out", "f"}, With(kPasswords, BeforeTheName({{"VBX_INJECT_PUT", Abs("shared/out")}})),
         1, 0, "was replaced or removed during the run",
         [] {
             EXPECT_TRUE(ReadAll("f") == kPlain);
             EXPECT_EQ(ReadAll("shared/out"), "intruder");
         }},
        {"the agreed file, left alone, is replaced",
         [] { WriteAll("out", "older"); },
         {"encode", "-f", "-o", "out", "f"}, kPasswords, 0, 0, "",
         [] {
             EXPECT_FALSE(fs::exists("f"));
             EXPECT_EQ(fs::file_size("out"), kPlain.size() + 58);
         }},
        {"bytes appended to the input during the run",
         nullptr,
         {"encode", "f"}, With(kPasswords, BeforeTheName({{"VBX_INJECT_APPEND", Abs("f")}})),
         1, 0, "changed during the run, so it was kept",
         [] {
             EXPECT_TRUE(ReadAll("f") == kPlain + "appended");
             EXPECT_EQ(fs::file_size("f.Crypto"), kPlain.size() + 58);
         }},
        {"another file put in the input's place during the run",
         nullptr,
         {"encode", "f"}, With(kPasswords, BeforeTheName({{"VBX_INJECT_PUT", Abs("f")}})),
         1, 0, "the input file \"f\" was deleted, moved or replaced by another program during the run.\n",
         [] {
             EXPECT_EQ(ReadAll("f"), "intruder");
             EXPECT_EQ(fs::file_size("f.Crypto"), kPlain.size() + 58);
         }},
        {"a hard link to the input",
         [] { fs::create_hard_link("f", "f2"); },
         {"encode", "f"}, kPasswords, 1, 0,
         "f: The input file \"f\" has 2 names; the other names would keep the plain contents. Remove them or copy "
         "the file first.",
         [] {
             EXPECT_TRUE(ReadAll("f2") == kPlain);
             EXPECT_FALSE(fs::exists("f.Crypto"));
         }},
        {"an output named like a scratch file in another directory",
         [] { fs::create_directory("B"); },
         {"encode", "-o", "B/Ghost1", "f"}, kPasswords, 1, 0, "bears the name \"Ghost1\", which every run uses",
         [] {
             EXPECT_TRUE(ReadAll("f") == kPlain);
             EXPECT_TRUE(fs::is_empty("B"));
         }},
    };
    RunCases(cases);
}

TEST_F(CliGuardsTest, BackupsAreNewFilesUnlessAgreedAndNeverShared)
{
    const std::string p2 = RandomBytes(4096, 6);
    const std::vector<Case> cases = {
        {"a backup name that exists",
         [] { WriteAll("thesis.txt", "my thesis"); },
         {"encode", "--backup", "thesis.txt", "f"}, kPasswords, 1, 0, "exists and replacing it was not agreed to",
         [] {
             EXPECT_EQ(ReadAll("thesis.txt"), "my thesis");
             EXPECT_TRUE(ReadAll("f") == kPlain);
             EXPECT_FALSE(fs::exists("f.Crypto"));
         }},
        {"a backup name that exists, with -f",
         [] { WriteAll("thesis.txt", "my thesis"); },
         {"encode", "-f", "--backup", "thesis.txt", "f"}, kPasswords, 0, 0, "",
         [] {
             EXPECT_TRUE(ReadAll("thesis.txt") == kPlain);
             EXPECT_FALSE(fs::exists("f"));
         }},
        {"two inputs with one backup name",
         [&] {
             fs::create_directory("store");
             fs::create_directory("d1");
             fs::create_directory("d2");
             fs::rename("f", "d1/x");
             WriteAll("d2/x", p2);
         },
         {"encode", "-f", "--backup", "store/", "d1/x", "d2/x"}, kPasswords, 1, 0, "is the backup of an earlier file",
         [&] {
             EXPECT_TRUE(ReadAll("store/x.Backup") == kPlain);
             EXPECT_FALSE(fs::exists("d1/x"));
             EXPECT_TRUE(ReadAll("d2/x") == p2);
             EXPECT_FALSE(fs::exists("d2/x.Crypto"));
         }},
        {"a backup directory that is another user's symbolic link",
         [] {
             fs::create_directory("real");
             fs::create_directory_symlink("real", "bk");
             ASSERT_EQ(::lchown("bk", 65534, 65534), 0);
         },
         {"encode", "--backup", "bk/", "f"}, kPasswords, 1, 0, "is a symbolic link owned by another user",
         [] {
             EXPECT_TRUE(fs::is_empty("real"));
             EXPECT_TRUE(ReadAll("f") == kPlain);
         }},
    };
    RunCases(cases);
}

TEST_F(CliGuardsTest, OutputsTakeTheInputsGroupOrCloseTheirGroupBits)
{
    const std::vector<Case> cases = {
        {"an input in a set-group-id directory",
         [] {
             fs::create_directory("g");
             ASSERT_EQ(::chown("g", 0, 65534), 0);
             ASSERT_EQ(::chmod("g", 02770), 0);
             fs::rename("f", "g/f");
             ASSERT_EQ(::chown("g/f", 0, 0), 0);
             ASSERT_EQ(::chmod("g/f", 0640), 0);
         },
         {"encode", "g/f"}, kPasswords, 0, 0, "",
         [] {
             struct stat st {};
             ASSERT_EQ(::stat("g/f.Crypto", &st), 0);
             EXPECT_EQ(st.st_gid, 0u);
             EXPECT_EQ(st.st_mode & 07777, 0640u);
         }},
        {"an input whose group the user is not in",
         [] {
             fs::create_directory("u");
             ASSERT_EQ(::chown("u", 65534, 65534), 0);
             fs::rename("f", "u/f");
             ASSERT_EQ(::chown("u/f", 65534, 0), 0);
             ASSERT_EQ(::chmod("u/f", 0640), 0);
         },
         {"encode", Abs("u/f")}, kPasswords, 0, 0, "",
         [] {
             struct stat st {};
             ASSERT_EQ(::stat("u/f.Crypto", &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             EXPECT_FALSE(fs::exists("u/f"));
         },
         {}, -1, 65534},
    };
    RunCases(cases);
}

TEST_F(CliGuardsTest, SignalsAtTheEdgeOfThePublicationAndAFileSizeLimit)
{
    const std::vector<Case> cases = {
        {"SIGTERM after the output is flushed, before it takes its name",
         nullptr,
         {"encode", "f"}, With(kPasswords, BeforeTheName({{"VBX_INJECT_SIGNAL", "15"}})), -1, SIGTERM, "Cancelled.",
         [] {
             EXPECT_TRUE(ReadAll("f") == kPlain);
             EXPECT_FALSE(fs::exists("f.Crypto"));
         }},
        {"SIGQUIT there cancels in the same way",
         nullptr,
         {"encode", "f"}, With(kPasswords, BeforeTheName({{"VBX_INJECT_SIGNAL", "3"}})), -1, SIGQUIT, "Cancelled.",
         [] {
             EXPECT_TRUE(ReadAll("f") == kPlain);
             EXPECT_FALSE(fs::exists("f.Crypto"));
         }},
        {"SIGTERM right after the last file's output took its name",
         nullptr,
         {"encode", "f"}, With(kPasswords, Inject("rename", "f.Crypto", {{"VBX_INJECT_SIGNAL", "15"}})), 0, 0, "",
         [] {
             EXPECT_FALSE(fs::exists("f"));
             EXPECT_EQ(fs::file_size("f.Crypto"), kPlain.size() + 58);
         }},
        {"SIGTERM right after the first of two files took its name",
         [] { WriteAll("g", "second file"); },
         {"encode", "f", "g"}, With(kPasswords, Inject("rename", "f.Crypto", {{"VBX_INJECT_SIGNAL", "15"}})), -1,
         SIGTERM, "stopped by a signal; not started: g",
         [] {
             EXPECT_FALSE(fs::exists("f"));
             EXPECT_TRUE(fs::exists("f.Crypto"));
             EXPECT_EQ(ReadAll("g"), "second file");
             EXPECT_FALSE(fs::exists("g.Crypto"));
         }},
        {"a file-size limit below the output's size",
         [] { WriteAll("f", RandomBytes(65536, 8)); },
         {"encode", "f"}, kPasswords, 1, 0, "File too large",
         [] {
             EXPECT_EQ(fs::file_size("f"), 65536u);
             EXPECT_FALSE(fs::exists("f.Crypto"));
         },
         {}, 16384},
    };
    RunCases(cases);
}

TEST_F(CliGuardsTest, MessagesNameTheUsersFilesAndNamesCannotForgeLines)
{
    static std::string locked;
    const std::string forged = "x\nforged: locked, normal, owner Eve";
    const std::vector<Case> cases = {
        {"standard output and error closed, a wrong password",
         [] {
             Lock();
             locked = ReadAll("f.Crypto");
         },
         {"decode", "f.Crypto"}, {{"VEILBOX_PASSWORD1", "wrong1"}, {"VEILBOX_PASSWORD2", "wrong2"}}, 3, 0, "",
         [] { EXPECT_TRUE(ReadAll("f.Crypto") == locked); },
         {1, 2}},
        {"a locked file shorter than its layers claim",
         [] {
             Lock();
             fs::resize_file("f.Crypto", 29 + 10);
         },
         {"decode", "f.Crypto"}, kPasswords, 1, 0,
         "f.Crypto: Possible Internal problem, contact Tolvane!\nThe locked file \"f.Crypto\" is shorter than its "
         "layers claim, or damaged.\n",
         [] { EXPECT_EQ(fs::file_size("f.Crypto"), 39u); }},
        {"a folder locked in layers",
         [] { fs::create_directory("adir"); },
         {"encode", "adir"}, kPasswords, 1, 0,
         "adir: The folder \"adir\" can be locked only into an age file (the strong format): a layered file holds "
         "one file. Nothing was done.",
         [] {
             EXPECT_TRUE(fs::is_directory("adir"));
             EXPECT_FALSE(fs::exists("adir.Crypto"));
         }},
        {"a name with an escape sequence in a message",
         nullptr,
         {"encode", "gone\x1b[2J"}, kPasswords, 1, 0, "'gone'$'\\033''[2J': File not exist!\n", nullptr},
        {"a name that is not UTF-8 in a message",
         [] { WriteAll("caf\xe9", "taken"); },
         {"encode", "-o", "caf\xe9", "f"}, kPasswords, 1, 0,
         "f: the output 'caf'$'\\351' exists; nothing was done (-f replaces it)",
         [] { EXPECT_EQ(ReadAll("caf\xe9"), "taken"); }},
        {"an empty password",
         nullptr,
         {"encode", "f"}, {{"VEILBOX_PASSWORD1", ""}, {"VEILBOX_PASSWORD2", "bravo2"}}, 2, 0,
         "a password may not be empty",
         [] { EXPECT_TRUE(ReadAll("f") == kPlain); }},
        {"a password file that others may read",
         [] { WriteAll("pw", "alpha1\nbravo2\n"); ::chmod("pw", 0644); },
         {"encode", "--password-file", "pw", "f"}, {}, 0, 0,
         "warning: the password file \"pw\" is readable by other users",
         [] { EXPECT_TRUE(fs::exists("f.Crypto")); }},
    };
    RunCases(cases);

    // The status of a name with a newline stays one line.
    WriteAll(forged, "plain text");
    CliCall rs;
    rs.args = {"status", forged};
    const Outcome r = RunCli(rs);
    EXPECT_EQ(r.Code(), 0);
    EXPECT_EQ(r.out, "'x'$'\\n''forged: locked, normal, owner Eve': free\n");
}

// Decodes and upgrades that the system stops (a full device, a file-size
// limit, a pipe nobody reads) say the cause, as encodes do, and keep the
// locked file.
TEST_F(CliGuardsTest, FailuresOfTheSystemNameTheirCause)
{
    static std::string locked;
    auto lockStrong = [] {
        WriteAll("f", RandomBytes(65536, 9));
        LockStrong();
        locked = ReadAll("f.age");
    };
    auto lockLayered = [] {
        WriteAll("f", RandomBytes(65536, 9));
        Lock();
        locked = ReadAll("f.Crypto");
    };
    auto kept = [](const char* name) {
        return [name] {
            EXPECT_TRUE(ReadAll(name) == locked);
            EXPECT_FALSE(fs::exists("f"));
        };
    };
    const std::vector<std::string> toStdout = {"decode", "-i", "key.txt", "-o", "-", "f.age"};
    const std::vector<Case> cases = {
        {"a strong decode into standard output on a full device", lockStrong, toStdout, {}, 1, 0,
         "f.age: Decoding failed (standard output: Disk full). The locked file was left as it was.\n",
         kept("f.age"), {}, -1, -1, "/dev/full"},
        {"a strong decode into a pipe nobody reads", lockStrong, toStdout, {}, 1, 0,
         "f.age: Decoding failed (standard output: Broken pipe). The locked file was left as it was.\n",
         kept("f.age"), {}, -1, -1, "", true},
        {"a strong decode beyond the file-size limit", lockStrong, {"decode", "-i", "key.txt", "f.age"}, {}, 1, 0,
         "f.age: Decoding failed (\"f\": File too large). The locked file was left as it was.\n", kept("f.age"),
         {}, 16384},
        {"a layered decode beyond the file-size limit", lockLayered, {"decode", "f.Crypto"}, kPasswords, 1, 0,
         "f.Crypto: Decoding failed (File too large). The locked file was left as it was.\n", kept("f.Crypto"),
         {}, 16384},
        // Room for the plain bytes with a layer's header, not for the age file.
        {"an upgrade beyond the file-size limit", lockLayered, {"upgrade", "-r", TestRecipient(), "f.Crypto"},
         kPasswords, 1, 0,
         "f.Crypto: Upgrading failed (\"f.age\": File too large). The locked file was left as it was.\n",
         [] {
             EXPECT_TRUE(ReadAll("f.Crypto") == locked);
             EXPECT_FALSE(fs::exists("f.age"));
         },
         {}, 65536 + 64},
        {"a strong encode into standard output on a full device", nullptr,
         {"encode", "-r", TestRecipient(), "-o", "-", "f"}, {}, 1, 0,
         "f: Encoding failed (standard output: Disk full). The input file was left as it was.\n",
         [] { EXPECT_TRUE(ReadAll("f") == kPlain); }, {}, -1, -1, "/dev/full"},
    };
    RunCases(cases);
}

// A failure the run did not expect, thrown from deep inside it (here an
// allocation that fails right after a chosen flush), ends it as an outcome:
// a message, exit 1, the input whole, no output, and no scratch or pending
// file left, whether the throw comes inside the writing step or outside it
// (the backup copy).
TEST_F(CliGuardsTest, AFailureThrownInsideARunEndsItAsAnOutcome)
{
    const Env kThrow = {{"VBX_INJECT_THROW", "1"}};
    auto untouched = [] {
        EXPECT_TRUE(ReadAll("f") == kPlain);
        EXPECT_FALSE(fs::exists("f.Crypto"));
    };
    const std::vector<Case> cases = {
        {"while the backup copy is written", [] { fs::create_directory("bk"); },
         {"encode", "--backup", "bk/", "f"}, With(kPasswords, Inject("fsync", "bk/", kThrow)), 1, 0,
         "f: Encoding failed (not enough memory). The input file was left as it was.\n",
         [&] {
             untouched();
             EXPECT_TRUE(fs::is_empty("bk"));
         }},
        {"while the layered output is written beside the scratch file", nullptr, {"encode", "f"},
         With(kPasswords, BeforeTheName(kThrow)), 1, 0,
         "f: Encoding failed (not enough memory). The input file was left as it was.\n", untouched},
    };
    RunCases(cases);
}

// The scratch files of a run under way are that run's: a second run in its
// directory is told that the directory is in use, before any password is
// asked, not to move them.
TEST_F(CliGuardsTest, ARunUnderWayInTheDirectoryIsNamed)
{
    static std::optional<platform::TDirectoryLock> held;
    auto underWay = [](bool locked) {
        return [locked] {
            if (locked) Lock();
            WriteAll("Ghost2", "a run's scratch file");
            held.emplace();
            ASSERT_TRUE(held->TryLock("."));
        };
    };
    auto untouched = [](const char* name, bool locked) {
        return [name, locked] {
            held.reset();
            EXPECT_EQ(ReadAll("Ghost2"), "a run's scratch file");
            fs::remove("Ghost2");
            EXPECT_EQ(fs::exists("f.Crypto"), locked);
            EXPECT_TRUE(fs::exists(name));
        };
    };
    const std::string busy = "Another Veilbox run is using this directory. Wait until it has finished, then try again.\n";
    const std::vector<Case> cases = {
        {"encode", underWay(false), {"encode", "f"}, {}, 1, 0, "f: " + busy, untouched("f", false)},
        {"decode", underWay(true), {"decode", "f.Crypto"}, {}, 1, 0, "f.Crypto: " + busy, untouched("f.Crypto", true)},
        // An upgrade strips its layers in memory and needs no scratch file,
        // so the run under way does not stop it.
        {"upgrade", underWay(true), {"upgrade", "-r", TestRecipient(), "f.Crypto"}, kPasswords, 0, 0,
         "f.Crypto: kept: none of the recipients is yours", [untouched] {
             untouched("f.Crypto", true)();
             EXPECT_TRUE(fs::exists("f.age"));
         }},
    };
    RunCases(cases);
}

// Two runs on one file: the second stops just before its output takes its
// name, the first runs whole and deletes the input, then the second goes
// on. It never says that it kept the input the first one deleted.
TEST_F(CliGuardsTest, TheSecondOfTwoRunsOnOneFileNeverCallsTheDeletedInputKept)
{
    struct Race {
        const char* what;
        std::vector<std::string> second, first;
        std::string err;
        std::vector<std::string> plainIn;  // the files that hold the plain text at the end
    };
    const std::string gone = "the input file \"f.age\" was deleted, moved or replaced by another program during the run.\n";
    const std::vector<Race> races = {
        {"into two outputs", {"decode", "-i", "key.txt", "-o", "second", "f.age"},
         {"decode", "-i", "key.txt", "-o", "first", "f.age"}, "\" was written, but " + gone, {"first", "second"}},
        {"into one output", {"decode", "-i", "key.txt", "f.age"}, {"decode", "-i", "key.txt", "f.age"},
         "f.age: The output file \"f\" was not written: another file took that name during the run. The input file "
         "\"f.age\" was deleted, moved or replaced by another program during the run.\n",
         {"f"}},
    };
    int n = 0;
    for (const Race& race : races) {
        SCOPED_TRACE(race.what);
        const fs::path dir = Dir() / ("race" + std::to_string(n++));
        fs::create_directory(dir);
        fs::current_path(dir);
        WriteAll("f", kPlain);
        LockStrong();

        CliCall second;
        second.args = race.second;
        second.env = BeforeTheName({{"VBX_INJECT_SIGNAL", std::to_string(SIGSTOP)}});
        clitest::Child stopped(second);
        ASSERT_TRUE(stopped.WaitStopped());
        CliCall first;
        first.args = race.first;
        const Outcome won = RunCli(first);
        EXPECT_EQ(won.Code(), 0) << won.err;
        EXPECT_FALSE(fs::exists("f.age"));
        ::kill(stopped.Pid(), SIGCONT);
        const Outcome lost = stopped.Wait();

        EXPECT_EQ(lost.Code(), 1);
        EXPECT_NE(lost.err.find(race.err), std::string::npos) << lost.err;
        EXPECT_EQ(lost.err.find("kept"), std::string::npos) << lost.err;
        for (const std::string& name : race.plainIn) EXPECT_TRUE(ReadAll(name) == kPlain) << name;
        EXPECT_FALSE(LeftoversIn(dir));
        fs::current_path(Dir());
    }
}

// Temporary files of killed runs are removed by the next run in their
// directory, and only those.
TEST_F(CliGuardsTest, StalePartialFilesOfGoneWritersAreRemoved)
{
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = ".veilbox-partial-" + std::to_string(gone) + "-abcdef";
    const std::string alive = ".veilbox-partial-" + std::to_string(::getpid()) + "-abcdef";
    const std::string others = ".veilbox-partial-" + std::to_string(gone) + "-ghijkl";
    WriteAll("f", kPlain);
    for (const std::string& name : {dead, alive, others}) WriteAll(name, "half an output");
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    CliCall rs;
    rs.args = {"encode", "f"};
    rs.env = kPasswords;
    const Outcome r = RunCli(rs);
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive)) << "its writer still runs";
    EXPECT_TRUE(fs::exists(others)) << "another user's file";
}

// Stopped in the middle of a run, as another user: a process that cannot be
// dumped has its /proc entries owned by root, so no core file and no other
// process of that user can read its memory.
TEST_F(CliGuardsTest, ARunIsNotDumpable)
{
    fs::create_directory("u");
    ASSERT_EQ(::chown("u", 65534, 65534), 0);
    WriteAll("u/f", kPlain);
    ASSERT_EQ(::chown("u/f", 65534, 65534), 0);
    CliCall rs;
    rs.args = {"encode", "f"};
    rs.env = With(kPasswords, BeforeTheName({{"VBX_INJECT_SIGNAL", std::to_string(SIGSTOP)}}));
    rs.cwd = (Dir() / "u").string();
    rs.uid = 65534;
    clitest::Child child(rs);
    ASSERT_TRUE(child.WaitStopped());
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(child.Pid()) + "/environ";
    EXPECT_EQ(::stat(proc.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ::kill(child.Pid(), SIGCONT);
    const Outcome r = child.Wait();
    EXPECT_EQ(r.Code(), 0) << r.err;
    EXPECT_TRUE(fs::exists("u/f.Crypto"));
}

}  // namespace

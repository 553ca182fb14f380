// veilbox-cli driven as a child process: round trips against the pinned
// sample files and layers, refusals, wrong passwords, several files, usage errors, status
// lines, runs from the file's directory, and the options that reach the
// engine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "engine/Plan.h"
#include "tests/support/PinnedLayers.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using clitest::Outcome;
using clitest::RunCli;
using clitest::CliCall;
namespace fs = std::filesystem;

namespace {

// Looked for as a substring, so the program may print the specific cause before or after this
// text.
const char* const kUsage = "usage: veilbox-cli";
// 20 characters: the owner field then holds no random filler, so two
// encodes of one file are byte for byte alike.
const char* const kOwner = "Ann Example 12345678";

// The environment a run gets unless the test names another. Each password has 6 characters,
// exactly the longest length the program accepts, so the ordinary tests also exercise that limit.
const std::map<std::string, std::string> kEnvPasswords = {{"VEILBOX_PASSWORD1", "alpha1"},
                                                          {"VEILBOX_PASSWORD2", "bravo2"}};

// Looks at the direct entries of dir only, not at subdirectories. rfind(prefix, 0) == 0 means
// "starts with": "Ghost2" counts, "myGhost" does not. A test that puts its own Ghost file in dir
// can't use this check there.
bool AnyScratchIn(const fs::path& dir)
{
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("Ghost", 0) == 0 || name.rfind(".veilbox-partial", 0) == 0) return true;
    }
    return false;
}

// Must be an absolute path in practice: the tests use bare relative names for their scratch files,
// and a relative path here would be looked up in that same directory.
const fs::path kSamples = VEILBOX_SAMPLES_DIR;

// Tests and child share files through relative names, so a check such as fs::exists("f.Crypto")
// looks at what the child just did. Cli covers the ordinary run; a test that needs another
// directory, user, session or open descriptor fills a CliCall itself and calls RunCli.
class CliTest : public TempDirTest {
protected:
    // Passing {} for env sets no password variables at all, which is how a test leaves a password
    // file as the source. Leaving env out gives kEnvPasswords instead, so the two are not the
    // same.
    Outcome Cli(std::vector<std::string> args, std::map<std::string, std::string> env = kEnvPasswords)
    {
        CliCall rs;
        rs.args = std::move(args);
        rs.env = std::move(env);
        return RunCli(rs);
    }

    // A usage error that names its cause, with the input "f" untouched.
    void ExpectRefusedBeforeAnything(const Outcome& r, const std::string& says)
    {
        // The caller has to write "plain" to "f" beforehand. The checks are EXPECT, not ASSERT, so
        // a loop over cases goes on after a failing one and reports the rest as well.
        EXPECT_EQ(r.Code(), 2);
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll("f"), "plain");
        EXPECT_FALSE(fs::exists("f.Crypto"));
    }
};

// Four round trips: each of two samples, once with passwords from the environment and once from a
// file. Encoding must reproduce the stored sample exactly, which catches a change of format that a
// plain encode and decode pair would miss, since both sides would change together.
TEST_F(CliTest, RoundTripsInBothModesWithPasswordsFromEnvironmentAndFile)
{
    // The sample files the window writes, with their keys and owners as
    // the samples' MANIFEST lists them.
    struct Sample {
        bool enhanced;
        const char* plain;
        const char* locked;
        const char* offset2;
        // Both owners are exactly 20 characters long. A shorter one would leave room for random
        // filler, and the comparison with the stored file would fail on every run.
        const char* owner;
    };
    const Sample samples[] = {
        {false, "text.plain", "normal.vbx", "m3n7", "Veilbox sample owner"},
        {true, "blocks.plain", "enhanced.vbx", "7kz", "Twenty chars owner!!"},  // two body blocks, the last one short
    };
    // One line ends in CRLF and the other in LF. The reader has to drop both endings: with the CR
    // kept, "Amber7" would count 7 characters and be refused for exceeding 6.
    WriteAll("pw", "Amber7\r\nBirch9\n");
    ::chmod("pw", 0600);
    const std::map<std::string, std::string> samplePasswords = {{"VEILBOX_PASSWORD1", "Amber7"},
                                                                {"VEILBOX_PASSWORD2", "Birch9"}};
    for (const Sample& sample : samples) {
        const bool enhanced = sample.enhanced;
        const std::string plain = ReadAll(kSamples / sample.plain);
        const std::string expected = ReadAll(kSamples / sample.locked);
        // Two empty strings would compare equal and prove nothing, so the test stops here when the
        // samples can't be read.
        ASSERT_FALSE(plain.empty() || expected.empty()) << "no sample in " << kSamples;
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(sample.locked) + (fromFile ? ", password file" : ", env"));
            WriteAll("data.bin", plain);
            // --offset1 is given here as two words and --offset2 joined with "=". The decode below
            // swaps the two forms, so both options are parsed in both ways.
            std::vector<std::string> args = {"encode",     "--owner", sample.owner, "--offset1", "p4q8r2",
                                             "--offset2=" + std::string(sample.offset2)};
            if (enhanced) args.push_back("-e");
            if (fromFile) args.insert(args.end(), {"--password-file", "pw"});
            args.push_back("data.bin");
            // With a password file the environment stays empty, so a success can't come from the
            // variables by accident.
            const std::map<std::string, std::string> env =
                fromFile ? std::map<std::string, std::string>{} : samplePasswords;

            Outcome r = Cli(args, env);
            ASSERT_EQ(r.Code(), 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(fs::exists("data.bin"));
            const std::string locked = ReadAll("data.bin.Crypto");
            // Compared inside EXPECT_TRUE so that a failure prints the position of the first
            // different byte rather than two whole binary files.
            EXPECT_TRUE(locked == expected) << "differs at byte " << pinned::FirstDifference(locked, expected);
            EXPECT_FALSE(AnyScratchIn("."));

            // This runs with the default passwords, which are not the ones the file was locked
            // with. Status still has to report mode and owner, because it needs no password for
            // them.
            r = Cli({"status", "data.bin.Crypto"});
            EXPECT_EQ(r.out, std::string("data.bin.Crypto: locked, ") + (enhanced ? "enhanced" : "normal") +
                                 ", owner " + sample.owner + "\n");

            std::vector<std::string> back = {"decode", "--offset1=p4q8r2", "--offset2", sample.offset2};
            if (fromFile) back.insert(back.end(), {"--password-file", "pw"});
            back.push_back("data.bin.Crypto");
            r = Cli(back, env);
            ASSERT_EQ(r.Code(), 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ReadAll("data.bin"), plain);
            EXPECT_FALSE(fs::exists("data.bin.Crypto"));
            EXPECT_FALSE(AnyScratchIn("."));
            fs::remove("data.bin");
        }
    }
}

// The contents tell the steps apart: "first plain" coming back at the end proves that the forced
// encode really replaced "older output", and that the forced decode replaced "kept plain".
TEST_F(CliTest, ExistingOutputIsRefusedWithoutForceAndReplacedWithIt)
{
    WriteAll("a", "first plain");
    WriteAll("a.Crypto", "older output");
    // A refused output is the failure of one file and gives 1, while 2 is kept for a command line
    // or password source that can't be used.
    Outcome r = Cli({"encode", "a"});
    EXPECT_EQ(r.Code(), 1);
    EXPECT_NE(r.err.find("a: the output \"a.Crypto\" exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll("a.Crypto"), "older output");
    EXPECT_EQ(ReadAll("a"), "first plain");

    r = Cli({"encode", "-f", "a"});
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_FALSE(fs::exists("a"));

    // The same for decode, and for an output named with -o.
    WriteAll("a", "kept plain");
    r = Cli({"decode", "a.Crypto"});
    EXPECT_EQ(r.Code(), 1);
    EXPECT_EQ(ReadAll("a"), "kept plain");
    EXPECT_TRUE(fs::exists("a.Crypto"));
    r = Cli({"decode", "--output", "a", "--force", "a.Crypto"});
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_EQ(ReadAll("a"), "first plain");
    EXPECT_FALSE(fs::exists("a.Crypto"));
}

// Each password is wrong once while the other is right, so a check that looked at only one of them
// would be noticed.
TEST_F(CliTest, WrongPasswordsExitThreeAndKeepTheLockedFile)
{
    WriteAll("doc", RandomBytes(40000, 3));
    ASSERT_EQ(Cli({"encode", "doc"}).Code(), 0);
    const std::string locked = ReadAll("doc.Crypto");

    for (const auto& [p1, p2] : std::vector<std::pair<std::string, std::string>>{{"alpha1", "wrong"}, {"wrong", "bravo2"}}) {
        SCOPED_TRACE(p1 + "/" + p2);
        const Outcome r = Cli({"decode", "doc.Crypto"}, {{"VEILBOX_PASSWORD1", p1}, {"VEILBOX_PASSWORD2", p2}});
        EXPECT_EQ(r.Code(), 3);
        // The whole of stderr is compared: the message is the same whichever password was wrong.
        EXPECT_EQ(r.err, "doc.Crypto: Password incorrect\n");
        EXPECT_EQ(ReadAll("doc.Crypto"), locked);
        EXPECT_FALSE(fs::exists("doc"));
        EXPECT_FALSE(AnyScratchIn("."));
    }

    // Several files: a password that did not match (3) outweighs a file
    // that failed (1), in either order; the others are still done.
    WriteAll("other", "other plain");
    // "other" is locked with x and y, "doc" with the default pair. One decode with x and y
    // therefore fails on doc.Crypto and succeeds on other.Crypto.
    ASSERT_EQ(Cli({"encode", "other"}, {{"VEILBOX_PASSWORD1", "x"}, {"VEILBOX_PASSWORD2", "y"}}).Code(), 0);
    // The arguments are a missing file, a wrong password and a good file, in that order. On their
    // own they would give 1, 3 and 0; the run has to return 3 and still reach the last one.
    const Outcome r = Cli({"decode", "gone.Crypto", "doc.Crypto", "other.Crypto"},
                          {{"VEILBOX_PASSWORD1", "x"}, {"VEILBOX_PASSWORD2", "y"}});
    EXPECT_EQ(r.Code(), 3) << r.err;
    // Messages come in the order of the arguments, and the file that succeeded adds no line.
    EXPECT_EQ(r.err, "gone.Crypto: File not exist!\ndoc.Crypto: Password incorrect\n");
    EXPECT_EQ(ReadAll("doc.Crypto"), locked);
    EXPECT_EQ(ReadAll("other"), "other plain");
}

TEST_F(CliTest, SeveralFilesWhereOneIsMissingDoTheOthers)
{
    WriteAll("one", "1");
    WriteAll("two", "22");
    // The missing file stands in the middle: a program that stopped at its first failure would
    // leave "two" without its output.
    const Outcome r = Cli({"encode", "one", "gone", "two"});
    EXPECT_EQ(r.Code(), 1);
    EXPECT_TRUE(fs::exists("one.Crypto"));
    EXPECT_TRUE(fs::exists("two.Crypto"));
    EXPECT_FALSE(fs::exists("gone.Crypto"));
    EXPECT_EQ(r.err, "gone: File not exist!\n");
}

TEST_F(CliTest, UsageErrorsExitTwoAndTouchNothing)
{
    WriteAll("f", "plain");
    WriteAll("g", "plain");
    // Some cases turn on a count. The owner and the --offset2 text are 21 characters, one more
    // than the 20 an owner may have; the signature "ABCD" has 4, where the ones accepted in other
    // tests have 5. Others ask for something ambiguous, such as one -o or one backup file name for
    // two inputs, or two password sources at once. Plain "decode f" has no .Crypto ending from
    // which to derive an output name.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"lock", "f"},
        {"encode"},
        {"encode", "--bogus", "f"},
        {"encode", "-x", "f"},
        {"encode", "f", "-o"},
        {"encode", "-o", "out", "f", "g"},
        {"encode", "--password", "secret", "f"},
        {"encode", "--password1=secret", "f"},
        {"encode", "-p", "secret", "f"},
        {"encode", "--signature", "ABCD", "f"},
        {"encode", "--owner", "an owner name of 21 c", "f"},
        {"encode", "--offset1=", "f"},
        {"encode", "--offset2", "a text of twenty-one!", "f"},
        {"encode", "--force=yes", "f"},
        {"encode", "--backup", "one-file", "f", "g"},
        {"decode", "f"},
        {"status", "-e", "f"},
        {"status", "--owner", "x", "f"},
        {"encode", "-"},
        {"encode", "-o", "-", "f"},
        {"decode", "--output=-", "f"},
        {"status", "-"},
        {"encode", "--password-fd", "three", "f"},
        {"encode", "--password-fd", "3", "--password-file", "pw", "f"},
        {"encode", "--pq", "f"},
        {"decode", "-y", "f"},
        {"keygen", "-y", "f", "g"},
        {"keygen", "-y", "--pq", "f"},
        {"keygen", "--pq", "f"},
        {"keygen", "f"},
        {"keygen", "--passphrase-fd", "3"},
    };
    for (const auto& args : cases) {
        // The joined arguments become the trace text, so a failure names its command line. The
        // first case has none and shows as blank.
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        const Outcome r = Cli(args);
        EXPECT_EQ(r.Code(), 2);
        EXPECT_NE(r.err.find(kUsage), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll("f"), "plain");
        EXPECT_EQ(ReadAll("g"), "plain");
        EXPECT_FALSE(fs::exists("f.Crypto"));
        // Shows that "-" was not taken as an ordinary output name. The file "-" used further down
        // may only be created after this loop, or this check would fail.
        EXPECT_FALSE(fs::exists("-"));
    }
    // "-" is refused with the reason; a file of that name is reached as ./-.
    EXPECT_NE(Cli({"encode", "-o", "-", "f"}).err.find("\"-\" stands for standard input or output"),
              std::string::npos);
    WriteAll("-", "dash plain");
    ASSERT_EQ(Cli({"encode", "./-"}).Code(), 0);
    EXPECT_TRUE(fs::exists("-.Crypto"));
    // A password given as an argument is refused with the reason.
    EXPECT_NE(Cli({"encode", "--password", "secret", "f"}).err.find("never taken from the command line"),
              std::string::npos);
}

// The password source is checked before the input is opened for work: whatever is wrong with it,
// "f" keeps its text and no output appears.
TEST_F(CliTest, PasswordSourcesThatCannotBeUsedExitTwo)
{
    WriteAll("f", "plain");
    WriteAll("one-line", "alpha1\n");
    WriteAll("long", "alpha1\nseven77\n");
    fs::create_directory("a-dir");
    // An empty env means that no password variables are set, so the source named in args is the
    // only one.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* says;
    };
    // The two length cases use 7 characters, "1234567" and "seven77", just past the limit of 6. In
    // both the first password is acceptable, so it is the second that has to be checked.
    const std::vector<Case> cases = {
        {"one variable only", {"encode", "f"}, {{"VEILBOX_PASSWORD1", "x"}}, "set both"},
        {"too long", {"encode", "f"}, {{"VEILBOX_PASSWORD1", "x"}, {"VEILBOX_PASSWORD2", "1234567"}}, "at most 6"},
        {"file of one line", {"encode", "--password-file", "one-line", "f"}, {}, "needs two lines"},
        {"file with a long one", {"encode", "--password-file", "long", "f"}, {}, "at most 6"},
        {"missing file", {"encode", "--password-file", "nowhere", "f"}, {}, "cannot open"},
        {"a directory", {"encode", "--password-file", "a-dir", "f"}, {}, "neither a regular file nor a pipe"},
        {"descriptor not open", {"encode", "--password-fd", "250", "f"}, {}, "cannot read descriptor 250"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectRefusedBeforeAnything(Cli(c.args, c.env), c.says);
    }

    // No terminal and no other source.
    CliCall rs;
    rs.args = {"encode", "f"};
    // A process in a new session has no controlling terminal, so there is nowhere to ask for the
    // passwords. rs.env is left unset too, which leaves no source at all.
    rs.newSession = true;
    const Outcome r = RunCli(rs);
    EXPECT_EQ(r.Code(), 2);
    EXPECT_NE(r.err.find("no password source"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll("f"), "plain");
}

// One call covers every state, so the test also fixes that each argument gets its own line on
// stdout, in argument order, the missing one included.
TEST_F(CliTest, StatusLinesForEveryKindOfFile)
{
    WriteAll("free", "just some text");
    WriteAll("tiny", "abc");  // shorter than a signature head: denied, as the window says, yet it encodes
    WriteAll("empty", "");
    WriteAll("n", "x");
    WriteAll("e", "y");
    WriteAll("s", "z");
    ASSERT_EQ(Cli({"encode", "--owner", "Bob", "n"}).Code(), 0);
    ASSERT_EQ(Cli({"encode", "-e", "e"}).Code(), 0);
    ASSERT_EQ(Cli({"encode", "--signature", "QWERT", "--owner", "Q", "s"}).Code(), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here. Status has
    // to answer without such an open, or the test would hang.
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    fs::create_directory("dir");
    WriteAll("ro", "read only");
    MakeReadOnly("ro");

    Outcome r = Cli({"status", "free", "tiny", "empty", "n.Crypto", "e.Crypto", "s.Crypto", "fifo", "dir", "ro", "nothing"});
    EXPECT_EQ(r.Code(), 1);  // one is missing
    // The owner of e.Crypto is empty because it was encoded without --owner, which leaves the
    // trailing space in its line. s.Crypto counts as free because it carries the signature QWERT
    // while this call looks for the default one.
    EXPECT_EQ(r.out,
              "free: free\n"
              "tiny: not accessible (shorter than a signature head)\n"
              "empty: not accessible (shorter than a signature head)\n"
              "n.Crypto: locked, normal, owner Bob\n"
              "e.Crypto: locked, enhanced, owner \n"
              "s.Crypto: free\n"
              "fifo: not accessible\n"
              "dir: not accessible\n"
              "ro: not accessible\n"
              "nothing: missing\n");
    // With QWERT asked for, the answers turn round: s.Crypto is locked and n.Crypto, which has the
    // default signature, is free. The exit code is 0, since "free" is an answer and not a failure.
    r = Cli({"status", "--signature", "QWERT", "s.Crypto", "n.Crypto"});
    EXPECT_EQ(r.Code(), 0);
    EXPECT_EQ(r.out, "s.Crypto: locked, normal, owner Q\nn.Crypto: free\n");
    ASSERT_EQ(Cli({"encode", "tiny"}).Code(), 0);
    EXPECT_EQ(Cli({"status", "tiny.Crypto"}).out, "tiny.Crypto: locked, normal, owner \n");

    // An age file named NAME.tar.age is a locked folder; the name alone,
    // or an age header alone, is not.
    const std::string ageHead = "age-encryption.org/v1\n";
    WriteAll("Dir.tar.age", ageHead);
    WriteAll("a.age", ageHead);
    // Nothing stands before the ending here, so there is no folder name, and the file is reported
    // as an ordinary locked file.
    WriteAll(".tar.age", ageHead);
    WriteAll("fake.tar.age", "just some text");
    EXPECT_EQ(Cli({"status", "Dir.tar.age", "a.age", ".tar.age", "fake.tar.age"}).out,
              "Dir.tar.age: locked folder, strong\n"
              "a.age: locked, strong\n"
              ".tar.age: locked, strong\n"
              "fake.tar.age: free\n");
}

TEST_F(CliTest, StatusShowsControlBytesOfAnOwnerEscaped)
{
    // A crafted head: signature, marker, an owner with a newline and an
    // escape byte, then the end of the name.
    std::string head = std::string("LOCKED") + "ev\nil\x1b" + "%";
    // The text so far is 13 bytes: 6 for signature and marker, 6 for the owner, 1 for "%". The 16
    // bytes of "x" added here must not show up in the owner, which ends at "%".
    head.resize(29, 'x');
    WriteAll("crafted", head);
    const Outcome r = Cli({"status", "crafted"});
    // The doubled backslashes stand for a visible backslash in the output. A raw newline would
    // split the one line per file that status prints, and a raw escape byte would reach the
    // terminal.
    EXPECT_EQ(r.out, "crafted: locked, normal, owner ev\\nil\\x1b\n");
}

TEST_F(CliTest, EachFileRunsFromItsOwnDirectory)
{
    fs::create_directories("sub/deeper");
    fs::create_directory("elsewhere");
    WriteAll("sub/deeper/file", "deep plain");
    WriteAll("sub/other", "other plain");
    // A scratch name where the program starts does not matter; one beside
    // the file makes the engine refuse that file.
    WriteAll("Ghost1", "a user's file");
    // This name lies beside sub/other only. sub/deeper has none, so the same call must succeed on
    // one file and refuse the other.
    WriteAll("sub/Ghost2", "another user's file");

    // The result is 1 although the first file was done: one refused file is enough.
    Outcome r = Cli({"encode", "sub/deeper/file", "sub/other"});
    EXPECT_EQ(r.Code(), 1);
    EXPECT_TRUE(fs::exists("sub/deeper/file.Crypto"));
    EXPECT_FALSE(fs::exists("sub/deeper/file"));
    EXPECT_EQ(ReadAll("sub/other"), "other plain");
    EXPECT_NE(r.err.find("sub/other: A file named \"Ghost2\""), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll("Ghost1"), "a user's file");
    EXPECT_EQ(ReadAll("sub/Ghost2"), "another user's file");

    // -o is resolved against the starting directory, not the file's.
    r = Cli({"decode", "-o", "elsewhere/back", "sub/deeper/file.Crypto"});
    ASSERT_EQ(r.Code(), 0) << r.err;
    // Resolved from the locked file's directory, the same -o would have meant
    // sub/deeper/elsewhere/back, and no such directory was made.
    EXPECT_EQ(ReadAll("elsewhere/back"), "deep plain");
}

// Scratch files and output have to be created beside the input. A program that used its starting
// directory for them would fail here, because the child may enter "closed" but not write to it.
TEST_F(CliTest, StartedFromADirectoryItCannotWriteStillWorks)
{
    // As nobody: the starting directory is root's and closed to others,
    // the file's directory is nobody's.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as nobody";
    fs::create_directory("closed");
    fs::create_directory("open");
    ::chmod("closed", 0755);
    WriteAll("open/mine", "nobody's plain");
    // Ownership changes only after the file was written, and the directory has to change as well:
    // creating the output and removing the input are writes to the directory.
    ASSERT_EQ(::chown("open", 65534, 65534), 0);
    ASSERT_EQ(::chown("open/mine", 65534, 65534), 0);
    ::chmod(".", 0755);

    CliCall rs;
    // The path is absolute because the child starts in "closed", where "open/mine" would not be
    // found.
    rs.args = {"encode", (fs::current_path() / "open/mine").string()};
    rs.env = kEnvPasswords;
    rs.cwd = (fs::current_path() / "closed").string();
    rs.uid = 65534;
    const Outcome r = RunCli(rs);
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_TRUE(fs::exists("open/mine.Crypto"));
    EXPECT_FALSE(fs::exists("open/mine"));
    EXPECT_TRUE(fs::is_empty("closed"));
}

// Each option is judged by what it leaves on disk: zeros in the old file, a backup copy, and a
// head that starts with the chosen signature.
TEST_F(CliTest, SecurityBackupAndSignatureReachTheEngine)
{
    const std::string plain = RandomBytes(31000, 11);
    WriteAll("p", plain);
    // A descriptor held open shows what the zero overwrite left.
    const int held = ::open("p", O_RDONLY | O_CLOEXEC);
    Outcome r = Cli({"encode", "--security", "--backup", "kept/", "--signature", "QWERT", "p"});
    ASSERT_EQ(r.Code(), 0) << r.err;
    // Filled with "x" so that the zeros found later must have come from the file and not from the
    // buffer itself.
    std::string left(plain.size(), 'x');
    // The name "p" is gone by now, but an open descriptor keeps the removed file's data readable.
    // pread needs no seek, as it takes the offset directly.
    EXPECT_EQ(::pread(held, left.data(), left.size(), 0), static_cast<ssize_t>(left.size()));
    ::close(held);
    EXPECT_EQ(left, std::string(plain.size(), '\0'));
    // "kept/" with its slash names a directory, and the copy gets the input's name plus .Backup.
    // The later decode gives "kept/locked-copy" without a slash, which is taken as the file name
    // itself.
    EXPECT_EQ(ReadAll("kept/p.Backup"), plain);
    // The first 6 bytes are the 5 characters of the signature and the marker that follows.
    EXPECT_EQ(ReadAll("p.Crypto").substr(0, 6), "QWERTD");

    // Decode: without the signature the file is not locked; with it, and a
    // backup under a file name, it is.
    r = Cli({"decode", "p.Crypto"});
    EXPECT_EQ(r.Code(), 1);
    EXPECT_EQ(r.err, "p.Crypto: File not Locked\n");
    const std::string locked = ReadAll("p.Crypto");
    r = Cli({"decode", "--signature", "QWERT", "--backup", "kept/locked-copy", "p.Crypto"});
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_EQ(ReadAll("p"), plain);
    EXPECT_EQ(ReadAll("kept/locked-copy"), locked);
}

// No offsets are passed to the CLI here. The test therefore also holds its defaults to the text
// that the window's boxes start with: if the two drifted apart, neither program could open the
// other's files.
TEST_F(CliTest, WindowAndCliOpenEachOthersFilesWithOnlyThePasswords)
{
    struct Case {
        const char* typed1;   // as the terminal and the environment hold them (UTF-8)
        const char* typed2;
        const char* latin1;   // as the window hands them to the engine
        const char* latin2;
    };
    // The second pair separates characters from bytes: four é are 8 bytes in UTF-8 but 4
    // characters, and so 4 bytes in Latin-1. A limit of 6 counted in bytes would wrongly refuse
    // them.
    const std::vector<Case> cases = {
        {"alpha", "bravo", "alpha", "bravo"},
        {"p\xc3\xa4ss", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "p\xe4ss", "\xe9\xe9\xe9\xe9"},  // päss, éééé
    };
    const std::string plain = RandomBytes(40000, 21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latin1);
        // The UTF-8 locale is needed for the program to read the typed bytes as characters; under
        // the C locale it refuses them.
        const std::map<std::string, std::string> env = {
            {"VEILBOX_PASSWORD1", c.typed1}, {"VEILBOX_PASSWORD2", c.typed2}, {"LC_ALL", "C.UTF-8"}};
        // The window's file: its boxes start with these offsets, its texts
        // reach the engine as Latin-1 bytes, and a 20-character owner leaves
        // no random filler.
        const std::string windows = pinned::ExpectedFile(
            plain, veilbox::DeriveLayerKeys(c.latin1, c.latin2, VEILBOX_DEFAULT_BOX_TEXT, VEILBOX_DEFAULT_BOX_TEXT),
            false, "LOCKE", kOwner);

        // The window's file opens with the CLI.
        WriteAll("w.Crypto", windows);
        Outcome r = Cli({"decode", "w.Crypto"}, env);
        ASSERT_EQ(r.Code(), 0) << r.err;
        EXPECT_EQ(ReadAll("w"), plain);

        // The CLI writes the window's bytes, so the window opens it.
        r = Cli({"encode", "--owner", kOwner, "w"}, env);
        ASSERT_EQ(r.Code(), 0) << r.err;
        const std::string locked = ReadAll("w.Crypto");
        EXPECT_TRUE(locked == windows) << "differs at byte " << pinned::FirstDifference(locked, windows);
        // Encoding already consumed "w". With w.Crypto gone as well, the next pair starts clean
        // and its decode meets no existing output.
        fs::remove("w.Crypto");
    }
}

TEST_F(CliTest, TextsAreLatin1CharactersRefusedNeverReplaced)
{
    WriteAll("f", "plain");
    // 12 bytes for 6 characters, so its length is allowed and only the characters themselves can
    // be the reason for a refusal.
    const std::string cyrillic = "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c";  // пароль, 6 characters
    const std::string eacute = "\xc3\xa9";
    // In bytes these are 40 and 42 long, both far above 20. Only counting characters accepts the
    // first and refuses the second.
    std::string owner20, owner21;
    for (int i = 0; i < 20; ++i) owner20 += eacute;
    owner21 = owner20 + eacute;
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        const char* says;
    };
    const std::map<std::string, std::string> utf8 = {{"LC_ALL", "C.UTF-8"}};
    // Adds the UTF-8 locale to a case's variables. insert leaves a key that is already present
    // alone, so an LC_ALL given by a case would win.
    auto with = [&](std::map<std::string, std::string> env) {
        env.insert(utf8.begin(), utf8.end());
        return env;
    };
    // "x" plus six Cyrillic letters is 7 characters, yet the message must name character 2: the
    // character check comes before the length check. The first 14 bytes of owner20 are 7
    // characters, all valid Latin-1, so there the length is what fails. The signature is "LOCK"
    // plus one two-byte letter, hence character 5. 0xff occurs nowhere in valid UTF-8.
    const std::vector<Case> refused = {
        {"first password", {"encode", "f"}, with({{"VEILBOX_PASSWORD1", cyrillic}, {"VEILBOX_PASSWORD2", "b"}}),
         "VEILBOX_PASSWORD1: its character 1 is outside Latin-1"},
        {"second password", {"encode", "f"}, with({{"VEILBOX_PASSWORD1", "a"}, {"VEILBOX_PASSWORD2", "x" + cyrillic}}),
         "VEILBOX_PASSWORD2: its character 2 is outside Latin-1"},
        {"7 characters", {"encode", "f"}, with({{"VEILBOX_PASSWORD1", "a"}, {"VEILBOX_PASSWORD2", owner20.substr(0, 14)}}),
         "VEILBOX_PASSWORD2: a password has at most 6 characters"},
        {"owner", {"encode", "--owner", "\xe2\x82\xac", "f"}, with(kEnvPasswords), "--owner: its character 1 is outside"},
        {"owner of 21", {"encode", "--owner", owner21, "f"}, with(kEnvPasswords), "--owner takes at most 20"},
        {"offset", {"encode", "--offset2", cyrillic, "f"}, with(kEnvPasswords), "--offset2: its character 1"},
        {"signature", {"status", "--signature", "LOCK" + cyrillic.substr(0, 2), "f"}, with(kEnvPasswords),
         "--signature: its character 5"},
        {"not UTF-8", {"encode", "f"}, with({{"VEILBOX_PASSWORD1", "a\xff"}, {"VEILBOX_PASSWORD2", "b"}}),
         "not text in the locale's encoding"},
        {"the C locale", {"encode", "f"},
         {{"VEILBOX_PASSWORD1", "p\xc3\xa4ss"}, {"VEILBOX_PASSWORD2", "b"}, {"LC_ALL", "C"}},
         "not text in the locale's encoding"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        ExpectRefusedBeforeAnything(Cli(c.args, c.env), c.says);
    }

    // Lengths count characters: 20 two-byte characters make an owner, and
    // it comes back in the locale's encoding.
    const Outcome r = Cli({"encode", "--owner", owner20, "f"}, with(kEnvPasswords));
    ASSERT_EQ(r.Code(), 0) << r.err;
    // After the 6 bytes of signature and marker, the owner takes one byte per character: 40 bytes
    // typed become 20 bytes of 0xe9.
    EXPECT_EQ(ReadAll("f.Crypto").substr(6, 20), std::string(20, '\xe9'));
    EXPECT_EQ(Cli({"status", "f.Crypto"}, utf8).out, "f.Crypto: locked, normal, owner " + owner20 + "\n");
}

// A pipe can be read only once, so the program has to take both passwords in a single pass,
// without reopening or rewinding.
TEST_F(CliTest, PasswordsFromADescriptorOrAPipeAreReadOnce)
{
    const std::string plain = RandomBytes(5000, 4);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Maps a descriptor number in the child to the bytes it can read there.
        std::map<int, std::string> inputs;
    };
    // What a shell gives for --password-file <(pass show x): /dev/fd/N, a pipe.
    const std::vector<Case> cases = {
        {"descriptor 3", {"--password-fd", "3"}, {{3, "alpha1\nbravo2\n"}}},
        {"standard input", {"--password-fd=0"}, {{0, "alpha1\r\nbravo2\nmore lines\n"}}},
        {"a pipe as the file", {"--password-file", "/dev/fd/5"}, {{5, "alpha1\nbravo2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll("f", plain);
        CliCall rs;
        rs.args = {"encode"};
        rs.args.insert(rs.args.end(), c.args.begin(), c.args.end());
        rs.args.push_back("f");
        // rs.env stays unset, so the descriptor is the only source of passwords for this encode.
        rs.inputs = c.inputs;
        Outcome r = RunCli(rs);
        ASSERT_EQ(r.Code(), 0) << r.err;
        // The passwords read are the right ones.
        r = Cli({"decode", "f.Crypto"});
        // This decode takes alpha1 and bravo2 from the environment. It succeeds only if the encode
        // read exactly those two, without a stray CR, the extra lines, or trouble with a last line
        // that has no newline.
        ASSERT_EQ(r.Code(), 0) << r.err;
        EXPECT_EQ(ReadAll("f"), plain);
        fs::remove("f");
    }

    // One line only on the descriptor: nothing is touched.
    WriteAll("g", plain);
    CliCall rs;
    rs.args = {"encode", "--password-fd", "3", "g"};
    // Only the first password is there. The run must stop with an error rather than take an empty
    // second one.
    rs.inputs = {{3, "alpha1\n"}};
    const Outcome r = RunCli(rs);
    EXPECT_EQ(r.Code(), 2);
    EXPECT_NE(r.err.find("descriptor 3 (--password-fd) needs two lines"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll("g"), plain);
}

TEST_F(CliTest, VersionAndHelpAnywhereOnTheLine)
{
    WriteAll("f", "plain");
    // The last case has an unknown option before -V: the request for the version still wins over
    // the usage error.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-V"}, {"encode", "f", "--version"}, {"decode", "-V", "f"}, {"--bogus", "-V"}}) {
        const Outcome r = Cli(args);
        EXPECT_EQ(r.Code(), 0);
        // Only the start of the line is compared, so a new version number doesn't break the test.
        EXPECT_EQ(r.out.rfind("veilbox-cli ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    const Outcome r = Cli({"encode", "f", "-h"});
    EXPECT_EQ(r.Code(), 0);
    EXPECT_NE(r.out.find("--password-fd N"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 a password did not match"), std::string::npos) << r.out;
    // The line was a complete encode of "f" apart from -h, so the help request must keep the
    // command from running.
    EXPECT_EQ(ReadAll("f"), "plain");
    EXPECT_FALSE(fs::exists("f.Crypto"));
    // "--" ends the options: after it, -V is a file.
    EXPECT_EQ(Cli({"status", "--", "-V"}).out, "-V: missing\n");
}

}  // namespace

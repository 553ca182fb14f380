// Execute end to end: round trips, the layer nesting, every message, the
// refusals before any file is touched, and the failure paths.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "PipelineSupport.h"

using namespace testsupport;
using pipelinetest::AnyScratchLeft;
using pipelinetest::EngineTest;
using pipelinetest::kInternal;
using pipelinetest::SetKeys;
namespace fs = std::filesystem;

namespace {

// Runs whole encodes and decodes on real files and judges them by what is left on disk and by the
// messages collected in rec. Run takes 'c' to encode and 'd' to decode, and a run that succeeds
// deletes its input. The cases pin the order inside a run: scratch files and clashing names are
// refused first, an encode makes its backup before it judges the input's state, and a decode makes
// its backup after the output is written. Options set on crypto hold until they are changed, so
// within a test the order of setter calls matters.
class PipelineTest : public EngineTest {
protected:
    void SetUp() override
    {
        // An override replaces the base fixture's SetUp, so it has to be called here, and before
        // crypto is used. SetKeys without further arguments gives the default keys; a test that
        // changes them calls it again to get back.
        EngineTest::SetUp();
        SetKeys(crypto);
    }
    // Encodes plain (written to "plain") into "enc" and checks the success.
    void EncodeOk(const std::string& plain, bool enhanced)
    {
        // Written anew on each call, because a successful encode deletes its input.
        WriteAll("plain", plain);
        crypto.SetEhnanced(enhanced);
        Run('c', "plain", "enc");
        // An ASSERT leaves only this helper, not the test that called it: after a failed encode
        // the caller runs on with whatever "enc" holds.
        ASSERT_TRUE(rec.messages.empty()) << rec.messages.front();
        ASSERT_FALSE(fs::exists("plain"));
    }
};

}  // namespace

namespace {

// What a file held open still contains after its name is gone.
std::string ReadOpen(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        // pread takes its own offset, so reading starts at the first byte wherever the descriptor
        // stands. End of file and a read error both end the loop; an error therefore shows up as a
        // string that is too short.
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return bytes;
}

}  // namespace

TEST_F(PipelineTest, RoundTripsInBothModesWithEveryOption)
{
    // The decode backs up onto the encode's copy; the test agrees to that.
    crypto.SetReplaceBackup(true);
    crypto.SetBackupDir("backups/");
    crypto.SetBackupFileName("last");
    // Nothing, one byte, both sides of 30000, and one byte past three times 30000: a byte lost or
    // repeated at a multiple of 30000 would show up here.
    for (std::size_t size : {0u, 1u, 29999u, 30000u, 30001u, 90001u}) {
        for (bool enhanced : {false, true}) {
            // The counter is a pair of switches, bit 0 for security and bit 1 for backup: 2 means
            // a backup without a wipe, 3 means both.
            for (int options = 0; options < 4; ++options) {
                const bool security = options & 1;
                const bool backup = options & 2;
                SCOPED_TRACE("size " + std::to_string(size) + (enhanced ? " enhanced" : " normal") +
                             (security ? " security" : "") + (backup ? " backup" : ""));
                crypto.SetSecurity(security);
                crypto.SetBackup(backup);
                // Without this a copy left by an earlier round could pass for the one this round
                // should make.
                fs::remove_all("backups");
                // The seed leaves out the mode, so the normal and the enhanced round of one size
                // and option set encode the same bytes.
                const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size + options));
                WriteAll("plain", plain);
                // A descriptor held open shows what the wipe left in the input.
                const int plainFd = ::open("plain", O_RDONLY | O_CLOEXEC);

                crypto.SetEhnanced(enhanced);
                Run('c', "plain", "enc");
                ASSERT_TRUE(rec.messages.empty()) << rec.messages.front();
                EXPECT_FALSE(fs::exists("plain"));
                EXPECT_FALSE(AnyScratchLeft());
                const std::string enc = ReadAll("enc");
                // Each layer adds a 29-byte header and leaves the body's length alone: two layers
                // give 58, the enhanced mode's third gives 87.
                EXPECT_EQ(enc.size(), size + (enhanced ? 87u : 58u));
                // Deleting a file removes only its name; the bytes stay readable through the open
                // descriptor. With security they must all be zero at the old length, without it
                // they must be untouched.
                EXPECT_EQ(ReadOpen(plainFd), security ? std::string(size, '\0') : plain);
                ::close(plainFd);
                if (backup) {
                    EXPECT_EQ(ReadAll("backups/last"), plain);
                }

                // The file's marker decides the layers, whatever Ehnanced was.
                crypto.SetEhnanced(!enhanced);
                const int encFd = ::open("enc", O_RDONLY | O_CLOEXEC);
                Run('d', "enc", "dec");
                ASSERT_TRUE(rec.messages.empty()) << rec.messages.front();
                // The decode also sets the property to the mode it found, so it now holds the
                // opposite of what was set just before the run.
                EXPECT_EQ(crypto.Ehnanced(), enhanced);
                EXPECT_EQ(ReadAll("dec"), plain);
                EXPECT_FALSE(fs::exists("enc"));
                EXPECT_FALSE(AnyScratchLeft());
                EXPECT_EQ(ReadOpen(encFd), security ? std::string(enc.size(), '\0') : enc);
                ::close(encFd);
                if (backup) {
                    EXPECT_EQ(ReadAll("backups/last"), enc) << "a decode backs up the encoded input";
                }
                fs::remove("dec");
            }
        }
    }
}

// Peels an encoded file by hand, one DecodeLayer call per key, instead of letting Run do it. This
// ties each key to its place, which a round trip cannot: an encode and a decode that swapped the
// keys in the same way would still agree.
TEST_F(PipelineTest, LayersNestInnerKey1MiddleOuterKey2)
{
    crypto.SetOwner("Kari");
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced);
        const std::string plain = RandomBytes(31000, 11);
        EncodeOk(plain, enhanced);
        const std::string outer = ReadAll("enc");
        // The layer put on last comes off first, so Key2 opens the file as it lies on disk.
        ASSERT_EQ(crypto.DecodeLayer("enc", "l1", crypto.Key2()), lrDone);
        std::string inner = "l1";
        if (enhanced) {
            ASSERT_EQ(crypto.DecodeLayer("l1", "l2", crypto.MakeMiddleKey()), lrDone);
            // 27 is 5 bytes of signature, 1 of marker and 21 of owner field. The last 2 bytes of
            // the 29-byte header are left out of the comparison.
            EXPECT_EQ(ReadAll("l2").substr(0, 27), outer.substr(0, 27));
            inner = "l2";
        }
        // Every header carries the same signature, marker and owner field.
        EXPECT_EQ(ReadAll(inner).substr(0, 27), outer.substr(0, 27));
        // The first ten bytes read "LOCKENKari" in enhanced mode and "LOCKEDKari" in normal mode.
        EXPECT_EQ(outer.substr(0, 10), std::string("LOCKE") + (enhanced ? "N" : "D") + "Kari");
        ASSERT_EQ(crypto.DecodeLayer(inner, "p", crypto.Key1()), lrDone);
        EXPECT_EQ(ReadAll("p"), plain);
        // In normal mode there is no "l2"; fs::remove returns false for a missing file and does
        // not throw.
        for (const char* f : {"enc", "l1", "l2", "p"}) fs::remove(f);
        // The next encode writes the current owner into its headers, so the name is set again
        // rather than relying on what the decoding calls left there.
        crypto.SetOwner("Kari");
    }
}

TEST_F(PipelineTest, StateMessages)
{
    WriteAll("free", "plain content");
    // The signature and marker alone make this file count as locked; the rest is no real layer,
    // which does not matter because the encode is refused before any of it is used.
    WriteAll("locked", "LOCKED" + std::string(100, 'z'));
    struct Case {
        char action;
        std::string in;
        std::string message;
    } cases[] = {
        {'c', "locked", "File Locked!"},       {'d', "free", "File not Locked"},
        {'c', "missing", "File not exist!"},   {'d', "missing", "File not exist!"},
        {'c', "", "File not exist!"},          {'d', "", "File not exist!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.action) + " " + c.in);
        Run(c.action, c.in, "out");
        ExpectOnly(c.message);
        EXPECT_FALSE(fs::exists("out"));
    }
    EXPECT_EQ(ReadAll("free"), "plain content");
    EXPECT_EQ(ReadAll("locked"), "LOCKED" + std::string(100, 'z'));

    // Any other action touches nothing and says nothing.
    for (char action : {'C', 'D', 'x', '\0'}) Run(action, "free", "out");
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_FALSE(fs::exists("out"));
    // Just "free" and "locked" may be in the directory, so a stray file under any name fails the
    // test, not only one called "out".
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

// Pins an order that is easy to turn round by accident: the backup is made before the input's
// state is judged, so even a refused encode leaves a copy.
TEST_F(PipelineTest, EncodingALockedFileStillMakesTheBackup)
{
    WriteAll("locked", "LOCKEN" + std::string(50, 'q'));
    crypto.SetBackup(true);
    crypto.SetBackupDir("bk/");
    crypto.SetBackupFileName("b");
    Run('c', "locked", "out");
    ExpectOnly("File Locked!");
    EXPECT_EQ(ReadAll("bk/b"), ReadAll("locked"));
    // The copy from the first run still lies at bk/b. With leave to replace it, the missing input
    // is the only thing wrong in the next run.
    crypto.SetReplaceBackup(true);
    Run('c', "missing", "out");
    ExpectOnly("File not exist!");  // the failed copy of a missing input is silent
}

TEST_F(PipelineTest, WrongKeysStopWithoutWritingTheOutput)
{
    const std::string plain = RandomBytes(40000, 5);
    EncodeOk(plain, true);
    const std::string enc = ReadAll("enc");

    TMxCrypto other(nullptr);
    // Moving the password from "bravo2" to "cravo2" and the offset from "Z2m8w3" to "Y2m8w3"
    // cancels out in Key2. The outer layer therefore opens, and the mismatch is first met at the
    // middle one.
    SetKeys(other, "alpha1", "cravo2", "o1x9c4", "Y2m8w3");  // same Key2, another MiddleKey
    ASSERT_EQ(other.Key2(), crypto.Key2());
    // Two different keys may share a check value, and then the wrong one would not be noticed.
    // This makes sure the last case below can be told apart at all.
    ASSERT_NE(TMxCrypto::KeyCheckA(other.MakeMiddleKey()), TMxCrypto::KeyCheckA(crypto.MakeMiddleKey()));

    struct Case {
        const char* what;
        std::string p1, p2, o1, o2;
    } cases[] = {
        {"wrong second key", "alpha1", "bravo3", "o1x9c4", "Z2m8w3"},
        {"wrong first key", "alpha2", "bravo2", "o1x9c4", "Z2m8w3"},
        {"wrong first offset", "alpha1", "bravo2", "o1x9c5", "Z2m8w3"},
        {"wrong middle key", "alpha1", "cravo2", "o1x9c4", "Y2m8w3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetKeys(crypto, c.p1, c.p2, c.o1, c.o2);
        // Run once with no output file, which must not appear, and once with an older one, which
        // must keep its bytes.
        for (bool existing : {false, true}) {
            if (existing) WriteAll("out", "an older file");
            Run('d', "enc", "out");
            ExpectOnly("Password incorrect");
            EXPECT_EQ(fs::exists("out"), existing);
            if (existing) {
                EXPECT_EQ(ReadAll("out"), "an older file");
            }
            EXPECT_EQ(ReadAll("enc"), enc);
            EXPECT_FALSE(AnyScratchLeft());
            fs::remove("out");
        }
    }
    // The right keys still open the same file, which shows that the refusals came from the keys
    // and not from damage done by the failed runs.
    SetKeys(crypto);
    Run('d', "enc", "out");
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_EQ(ReadAll("out"), plain);
}

TEST_F(PipelineTest, ShortLockedFileFailsInTheOuterStep)
{
    // All are shorter than one 29-byte header: 6 is signature and marker alone, 28 lacks a single
    // byte. The file still counts as locked, so the failure comes from the decoding step and not
    // from the state check.
    for (std::size_t size : {6u, 17u, 28u}) {
        const std::string bytes = "LOCKED" + RandomBytes(size - 6, 9);
        WriteAll("short", bytes);
        WriteAll("out", "existing");
        Run('d', "short", "out");
        ExpectFirstLine(kInternal, "The locked file \"short\" is shorter than its layers claim, or damaged.");
        EXPECT_EQ(ReadAll("short"), bytes);
        EXPECT_EQ(ReadAll("out"), "existing");
        EXPECT_FALSE(AnyScratchLeft());
    }
}

// A failure before the last step never reaches File_Out: an existing file
// of that name keeps its bytes.
TEST_F(PipelineTest, FailureBeforeTheLastStepLeavesAnExistingOutput)
{
    EncodeOk(RandomBytes(100, 3), false);
    // Outer layer intact, its body too short to hold the inner header.
    const std::string cut = ReadAll("enc").substr(0, 29 + 20);
    WriteAll("cut", cut);
    WriteAll("out", "keep");
    Run('d', "cut", "out");
    ExpectFirstLine(kInternal, "The locked file \"cut\" is shorter than its layers claim, or damaged.");
    EXPECT_EQ(ReadAll("out"), "keep");
    EXPECT_EQ(ReadAll("cut"), cut);
    EXPECT_FALSE(AnyScratchLeft());
}

TEST_F(PipelineTest, OutputThatCannotBeWrittenKeepsTheInput)
{
    const std::string plain = RandomBytes(5000, 4);
    fs::create_directory("adir");
    WriteAll("ro", "read-only output");
    MakeReadOnly("ro");
    // Has to come before the loop: the decode half of each case needs a sound encoded file, and
    // the encodes in the loop are meant to fail.
    EncodeOk(plain, true);
    const std::string enc = ReadAll("enc");
    // Each failure names its cause: encode in its one line, decode in the
    // line after the fixed one.
    const struct {
        const char* out;
        const char* cause;
    } cases[] = {
        {"", "File not found"},
        {"ro", "\"ro\": File access denied"},
        {"nodir/out", "\"nodir/out\": File not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        WriteAll("plain", plain);
        Run('c', "plain", c.out);
        ExpectOnly(std::string("Encoding failed (") + c.cause + "). The input file was left as it was.");
        EXPECT_EQ(ReadAll("plain"), plain);
        EXPECT_FALSE(AnyScratchLeft());

        Run('d', "enc", c.out);
        ExpectFirstLine(kInternal, c.cause);
        EXPECT_EQ(ReadAll("enc"), enc);
        EXPECT_FALSE(AnyScratchLeft());
        // Under POSIX a rename over a file asks for write permission on the directory, not on the
        // file, so the file's mode alone would not protect it from being replaced.
        EXPECT_EQ(ReadAll("ro"), "read-only output") << "a read-only file is not replaced";
        // A missing output directory is an error and is not created, unlike the backup directory,
        // which the round trips remove and find made again.
        EXPECT_FALSE(fs::exists("nodir"));
    }

    // A directory is no output: refused before any file is touched.
    for (char action : {'c', 'd'}) {
        // Each action gets an input it would otherwise accept, so the directory is the only ground
        // for refusal.
        Run(action, action == 'c' ? "plain" : "enc", "adir");
        ExpectOnly("The output file \"adir\" is a directory; only a regular file is replaced. Choose another name.");
    }
    EXPECT_EQ(ReadAll("plain"), plain);
    EXPECT_EQ(ReadAll("enc"), enc);
    EXPECT_TRUE(fs::is_empty("adir"));
}

TEST_F(PipelineTest, FailedBackupStopsBeforeTheInputIsTouched)
{
    WriteAll("blocker", "a file where the backup directory should be");
    crypto.SetBackup(true);
    // "blocker" is a regular file, so no directory can be made there and nothing can be written
    // below it.
    crypto.SetBackupDir("blocker/");
    crypto.SetBackupFileName("copy");
    // With the wipe on, a run that went on after the failed backup would destroy the input's bytes
    // and not just its name.
    crypto.SetSecurity(true);

    const std::string plain = RandomBytes(70000, 6);
    WriteAll("plain", plain);
    Run('c', "plain", "enc");
    ExpectOneMessageStartingWith("The backup copy of \"plain\" could not be made");
    EXPECT_EQ(ReadAll("plain"), plain);
    EXPECT_FALSE(fs::exists("enc"));
    EXPECT_FALSE(AnyScratchLeft());

    // Backups are off just long enough to get an encoded file; the blocked directory stays set for
    // the decode.
    crypto.SetBackup(false);
    EncodeOk(plain, false);
    const std::string enc = ReadAll("enc");
    crypto.SetBackup(true);
    Run('d', "enc", "dec");
    // A decode has its output in place when the backup fails, so it keeps both files. The encode
    // above stopped earlier and had no output to keep.
    ExpectOneMessageStartingWith("The file was decoded into \"dec\", but the backup copy");
    EXPECT_EQ(ReadAll("dec"), plain) << "the decoded output is kept";
    EXPECT_EQ(ReadAll("enc"), enc) << "neither wiped nor deleted";
    EXPECT_FALSE(AnyScratchLeft());
}

TEST_F(PipelineTest, ScratchFilesPresentRefuseEveryRun)
{
    WriteAll("plain", "plain bytes");
    WriteAll("locked", "LOCKED" + std::string(60, 'k'));
    for (const char* ghost : {"Ghost1", "Ghost2", "Ghost3"}) {
        SCOPED_TRACE(ghost);
        WriteAll(ghost, "user data");
        // The missing input shows the order of the checks: the scratch file is reported, not "File
        // not exist!".
        for (const auto& [action, in] : {std::pair<char, const char*>{'c', "plain"}, {'d', "locked"}, {'c', "missing"}}) {
            Run(action, in, "out");
            ExpectOneMessageStartingWith(std::string("A file named \"") + ghost + "\" is in the current directory");
            EXPECT_FALSE(fs::exists("out"));
        }
        EXPECT_EQ(ReadAll(ghost), "user data");
        fs::remove(ghost);
    }
    // A directory of that name is in the way just as well.
    fs::create_directory("Ghost2");
    Run('c', "plain", "out");
    ExpectOneMessageStartingWith("A file named \"Ghost2\"");
    EXPECT_EQ(ReadAll("plain"), "plain bytes");
}

TEST_F(PipelineTest, ScratchNamesAsInputOutputOrBackupAreRefused)
{
    WriteAll("plain", "plain bytes");
    crypto.SetBackupDir("");
    const std::string absGhost3 = (Dir() / "Ghost3").string();
    struct Case {
        std::string in, out, backup;
        std::string quoted;
    } cases[] = {
        {"plain", "Ghost2", "", "output file \"Ghost2\""},
        {"plain", absGhost3, "", "output file \"" + absGhost3 + "\""},
        {"plain", "./sub/../Ghost1", "", "output file \"./sub/../Ghost1\""},
        {"Ghost1", "out", "", "input file \"Ghost1\""},
        {"plain", "out", "Ghost2", "backup file \"Ghost2\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out + " " + c.in + " " + c.backup);
        // Backup is on only in the row that names a backup file; in the others the input or the
        // output alone must cause the refusal.
        crypto.SetBackup(!c.backup.empty());
        crypto.SetBackupFileName(c.backup);
        // "plain" is not locked and "Ghost1" does not exist, yet neither state is reported: names
        // are checked before the input is.
        for (char action : {'c', 'd'}) {
            Run(action, c.in, c.out);
            ExpectOneMessageStartingWith("The " + c.quoted + " is the scratch file");
        }
    }
    EXPECT_EQ(ReadAll("plain"), "plain bytes");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(PipelineTest, OutputNamingTheInputIsRefused)
{
    const std::string plain = "the only copy";
    WriteAll("plain", plain);
    fs::create_directory("sub");
    // A hard link has a path of its own that resolves to nothing else, so comparing paths cannot
    // find it; only the file's identity can.
    fs::create_hard_link("plain", "sub/hard");
    // A relative link target is read from the link's own directory, so from "sub" it needs the
    // "../" to reach the input.
    fs::create_symlink("../plain", "sub/soft");
    const std::string absolute = (Dir() / "plain").string();
    for (const std::string& out : {std::string("plain"), std::string("./plain"), absolute, std::string("sub/../plain"),
                                   std::string("sub/hard"), std::string("sub/soft")}) {
        SCOPED_TRACE(out);
        for (char action : {'c', 'd'}) {
            Run(action, "plain", out);
            ExpectOneMessageStartingWith("The output file \"" + out + "\" is the input file");
            EXPECT_EQ(ReadAll("plain"), plain);
        }
    }
    // A backup onto the output would be overwritten by it.
    crypto.SetBackup(true);
    // Directory and name together give "sub/out", the same file the run is told to write.
    crypto.SetBackupDir("sub/");
    crypto.SetBackupFileName("out");
    Run('c', "plain", "sub/out");
    ExpectOneMessageStartingWith("The backup file \"sub/out\" is the output file");
    EXPECT_FALSE(fs::exists("sub/out"));
    EXPECT_FALSE(AnyScratchLeft());
}

// An input of no bytes still gets its full headers, and the decode must create an empty file
// rather than treat having nothing to write as having no output.
TEST_F(PipelineTest, EmptyFileEncodesToHeadersOnly)
{
    for (bool enhanced : {false, true}) {
        EncodeOk("", enhanced);
        EXPECT_EQ(fs::file_size("enc"), enhanced ? 87u : 58u);
        Run('d', "enc", "dec");
        EXPECT_TRUE(rec.messages.empty());
        EXPECT_TRUE(fs::exists("dec"));
        EXPECT_EQ(fs::file_size("dec"), 0u);
        fs::remove("dec");
    }
}

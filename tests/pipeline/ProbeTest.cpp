// The file probe and the owner reader: the outermost header, no key.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/FileIO.h"
#include "PipelineSupport.h"

using namespace testsupport;
using pipelinetest::EngineTest;
namespace fs = std::filesystem;

namespace {

// Checks what can be told from a file's opening bytes without a key: whether it is missing,
// denied, free or locked, which mode its marker names, and who owns it. The component's ProbeFile
// and ReadOwner are tested beside veilbox::Probe, which returns its findings in one result.
// ProbeFile also has a side effect: a locked file sets Ehnanced, any other state leaves it as it
// was. ReadOwner throws where it cannot read an owner field, while Probe reports that in
// ownerReadable.
class ProbeTest : public EngineTest {};

// Built by count because a literal "\0" ends at its first byte and would add nothing when joined
// to a string.
const std::string kZero(1, '\0');

}  // namespace

TEST_F(ProbeTest, StatesAndMarker)
{
    fs::create_directory("adir");
    struct Case {
        const char* what;
        std::string content;  // empty with exists false: no file at all
        bool exists;
        FileState state;
        // 0 means the probe must set Ehnanced to false, 1 that it must set it to true.
        int enhancedAfter;  // -1: Ehnanced keeps its value
        bool shorterThanHead = false;  // denied, yet it opens: both programs encode it
    } cases[] = {
        {"missing", "", false, stMissing, -1},
        {"empty", "", true, stDenied, -1, true},
        {"five signature bytes", "LOCKE", true, stDenied, -1, true},
        {"plain text", "just some text", true, stFree, -1},
        {"signature in other case", "locked file", true, stFree, -1},
        {"marker D", "LOCKED and more", true, stLocked, 0},
        {"marker N", "LOCKEN", true, stLocked, 1},
        {"other marker", "LOCKEX", true, stLocked, 0},
        {"foreign signature, marker N", "OTHERN" + std::string(30, 'x'), true, stFree, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.exists) WriteAll("f", c.content);
        // Starting from both values separates "left alone" from "set": "LOCKEX" must turn true
        // into false, while "LOCKE", one byte short of a marker, must keep either.
        for (bool before : {false, true}) {
            crypto.SetEhnanced(before);
            EXPECT_EQ(crypto.ProbeFile("f"), c.state);
            EXPECT_EQ(crypto.Ehnanced(), c.enhancedAfter < 0 ? before : c.enhancedAfter == 1);
        }
        EXPECT_EQ(veilbox::Probe(AT_FDCWD, "f", crypto.Signature()).shorterThanHead, c.shorterThanHead);
        fs::remove("f");
    }
    crypto.SetEhnanced(true);
    // A directory counts as missing, not as denied, and like an empty name it leaves Ehnanced
    // alone.
    EXPECT_EQ(crypto.ProbeFile("adir"), stMissing);
    EXPECT_EQ(crypto.ProbeFile(""), stMissing);
    EXPECT_TRUE(crypto.Ehnanced());
    EXPECT_TRUE(rec.messages.empty());
}

TEST_F(ProbeTest, FollowsTheCurrentSignatureAndTakesFullPaths)
{
    // The same bytes are free under the default signature and locked once "ABCDE" is set, so the
    // signature is looked up at each probe.
    WriteAll("f", "ABCDEN" + std::string(40, '\0'));
    EXPECT_EQ(crypto.ProbeFile("f"), stFree);
    crypto.SetSignature("ABCDE");
    EXPECT_EQ(crypto.ProbeFile((Dir() / "f").string()), stLocked);
    EXPECT_TRUE(crypto.Ehnanced());
}

TEST_F(ProbeTest, ReadOnlyFileIsDeniedAndClosedAfterwards)
{
    WriteAll("f", "LOCKEN" + std::string(40, 'x'));
    MakeReadOnly("f");
    crypto.SetEhnanced(false);
    EXPECT_EQ(crypto.ProbeFile("f"), stDenied);
    EXPECT_FALSE(crypto.Ehnanced()) << "a denied probe leaves Ehnanced alone";

    // Every probe closes what it opened: no descriptor may be left on the file.
    fs::permissions("f", fs::perms::owner_write, fs::perm_options::add);
    for (int i = 0; i < 3; ++i) crypto.ProbeFile("f");
    // On Linux each entry here is a link to a file this process has open, so a leaked descriptor
    // shows up as a link to "f".
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // The listing includes the iterator's own descriptor, and an entry may fail to resolve.
        // With an error code that gives an empty path, which matches nothing, instead of an
        // exception.
        const fs::path target = fs::read_symlink(entry.path(), ec);
        EXPECT_NE(target, Dir() / "f") << "descriptor left open: " << entry.path();
    }
    EXPECT_TRUE(fs::remove("f"));
}

// The owner ends at the first '%'; without one, at the first zero byte; without either, all 21
// bytes count. So "ab", a zero and "cd%" give five characters with the zero among them.
TEST_F(ProbeTest, OwnerFieldForms)
{
    struct Case {
        const char* what;
        std::string field;  // 21 bytes
        std::string owner;
    } cases[] = {
        {"separator first", "%" + std::string(20, 'q'), ""},
        {"short name and filler", "Ann%" + std::string(17, '\x07'), "Ann"},
        {"filler holding % and 0", "Bo%" + std::string("x%y") + kZero + std::string(14, 'z'), "Bo"},
        {"20 characters and a zero", std::string(20, 'n') + kZero, std::string(20, 'n')},
        {"% wins over an earlier zero", "ab" + kZero + "cd%" + std::string(15, 'e'), "ab" + kZero + "cd"},
        {"zero and no %", "ab" + kZero + std::string(18, 'e'), "ab"},
        {"neither % nor 0", std::string(21, 'w'), std::string(21, 'w')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Guards the table: a row of the wrong length would shift the bytes behind it and test
        // something else.
        ASSERT_EQ(c.field.size(), 21u);
        // 6 + 21 + 2 bytes make a whole header. "body" is a literal of its own because its 'b'
        // would otherwise be read as part of the hex escape.
        WriteAll("f", "LOCKED" + c.field + "\x01\x02" + "body");
        EXPECT_EQ(crypto.ReadOwner("f"), c.owner);
        const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, "f", crypto.Signature());
        EXPECT_TRUE(probe.ownerReadable);
        EXPECT_EQ(probe.owner, c.owner);
    }
}

// An age file is locked, in no layered mode, and names no owner: the window
// shows an empty owner rather than a piece of its header text.
TEST_F(ProbeTest, AgeFilesAreLockedWithNoOwner)
{
    const std::string binary = "age-encryption.org/v1\n-> X25519 " + std::string(43, 'A') + "\n" +
                               std::string(43, 'B') + "\n--- " + std::string(43, 'C') + "\n" + std::string(40, '\x01');
    const std::string armored = "-----BEGIN AGE ENCRYPTED FILE-----\nYWdlLWVuY3J5cHRpb24ub3JnL3YxCg==\n"
                                "-----END AGE ENCRYPTED FILE-----\n";
    for (const std::string& content : {binary, armored}) {
        WriteAll("f.age", content);
        // Set to true first, so that the false expected below proves the probe cleared it.
        crypto.SetEhnanced(true);
        EXPECT_EQ(crypto.ProbeFile("f.age"), stLocked);
        EXPECT_FALSE(crypto.Ehnanced());
        EXPECT_EQ(crypto.ReadOwner("f.age"), "");
    }
}

// A file whose first line is the age version line with one byte changed is
// free, but told as a damaged age file; one further off is just free.
TEST_F(ProbeTest, AFirstLineOneByteFromAgesIsADamagedAgeFile)
{
    const std::string rest = "-> X25519 " + std::string(43, 'A') + "\n";
    const struct {
        const char* first;
        bool damaged;
    } cases[] = {
        {"age-encryption.org/v1\n", false},  // an age file: locked
        {"agE-encryption.org/v1\n", true},
        {"age-encryption.org_v1\n", true},
        {"age-encryption.org/v1\r", true},
        {"age-encryption.org/v9\n", true},
        {"agE-encryptioN.org/v1\n", false},
        {"Age is only a number.\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        WriteAll("f.age", c.first + rest);
        const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, "f.age", "LOCKE");
        // The line end is compared too: a '\r' in place of '\n' is one changed byte and counts as
        // damage. Two changed letters, as in "agE-encryptioN", are already too many.
        EXPECT_EQ(probe.damagedAge, c.damaged);
        // The right side is a std::string so that the text is compared and not two pointers.
        EXPECT_EQ(probe.state == veilbox::FileStatus::Free, c.first != std::string("age-encryption.org/v1\n"));
    }
}

TEST_F(ProbeTest, OwnerOfAnEncodedFileAndShortHeaders)
{
    WriteAll("plain", "content");
    // The '%' ends the name when it is read back, so only "Ola" survives the trip through the
    // header.
    crypto.SetOwner("Ola%Nordmann");
    crypto.SetEhnanced(true);
    crypto.EncodeLayer("plain", "enc", "key");
    EXPECT_EQ(crypto.ProbeFile("enc"), stLocked);
    EXPECT_EQ(crypto.ReadOwner("enc"), "Ola");

    // A file that carries the signature but not a whole owner field.
    for (std::size_t size : {6u, 26u}) {
        WriteAll("short", std::string("LOCKED") + std::string(size - 6, 'a'));
        EXPECT_EQ(crypto.ProbeFile("short"), stLocked);
        EXPECT_FALSE(veilbox::Probe(AT_FDCWD, "short", crypto.Signature()).ownerReadable) << size;
        // Written out rather than left to EXPECT_THROW, because the error code is checked as well
        // as the type.
        try {
            crypto.ReadOwner("short");
            ADD_FAILURE() << "no error for " << size << " bytes";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, 100);
        }
    }
    // The owner field and nothing after it: the owner is there to read.
    WriteAll("short", "LOCKED" + std::string(21, 'a'));
    EXPECT_EQ(crypto.ReadOwner("short"), std::string(21, 'a'));
    EXPECT_EQ(veilbox::Probe(AT_FDCWD, "short", crypto.Signature()).owner, std::string(21, 'a'));
    EXPECT_THROW(crypto.ReadOwner("missing"), EInOutError);
    // At 36 bytes the owner field is complete, so the refusal can come only from the file being
    // read-only.
    WriteAll("ro", "LOCKED" + std::string(30, 'a'));
    MakeReadOnly("ro");
    EXPECT_THROW(crypto.ReadOwner("ro"), EInOutError);
}

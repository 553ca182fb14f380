// The chores around the layer work: backup copy, directory creation, zero
// overwrite, scratch removal, and the file copy behind the backup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/FileCopy.h"
#include "PipelineSupport.h"

using namespace testsupport;
using pipelinetest::EngineTest;
namespace fs = std::filesystem;

namespace {

// The tests use relative names and count the entries of ".", so they rely on the fixture starting
// each one in an empty current directory.
class ChoresTest : public EngineTest {};

// A failed stat gives 0, so two failures would compare as equal; a caller must also check that the
// file is there.
ino_t Inode(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

TEST_F(ChoresTest, BackupOffTouchesNothing)
{
    WriteAll("in", "data");
    crypto.SetFile_In("in");
    crypto.SetBackupDir("bk/");
    crypto.SetBackupFileName("copy");
    // With SetBackup never called, true means that nothing was asked for, not that a copy exists.
    EXPECT_TRUE(crypto.BackupInput());
    EXPECT_FALSE(fs::exists("bk"));
    // The one entry is "in" itself; the count would catch a copy or a temporary put under some
    // other name.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

TEST_F(ChoresTest, BackupCreatesMissingDirectoriesAndReplacesAnOldCopyOnlyWhenAgreed)
{
    WriteAll("in", RandomBytes(70000, 1));
    fs::create_directory("a");
    crypto.SetBackup(true);
    crypto.SetFile_In("in");
    crypto.SetBackupFileName("copy.bin");
    // Relative and absolute directories; only "a" exists beforehand.
    for (const std::string& dir : {std::string("a/b/c/"), (Dir() / "x" / "y").string() + "/"}) {
        crypto.SetBackupDir(dir);
        // The round before left the short text in the input, so it is filled again: the
        // replacement further down has to shrink a long copy.
        WriteAll("in", RandomBytes(70000, 2));
        EXPECT_TRUE(crypto.BackupInput());
        EXPECT_EQ(ReadAll(dir + "copy.bin"), ReadAll("in"));
        const std::string first = ReadAll("in");
        // 17 bytes against 70000: a copy written over the old one without cutting it would keep
        // the old tail and fail the last comparison.
        WriteAll("in", "newer and shorter");
        crypto.SetReplaceBackup(false);
        EXPECT_FALSE(crypto.BackupInput()) << "an existing copy is replaced only when agreed";
        EXPECT_EQ(ReadAll(dir + "copy.bin"), first);
        crypto.SetReplaceBackup(true);
        EXPECT_TRUE(crypto.BackupInput());
        EXPECT_EQ(ReadAll(dir + "copy.bin"), "newer and shorter");
        // Agreement is withdrawn again, so the second directory starts from the same setting as
        // the refusal check needs.
        crypto.SetReplaceBackup(false);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "stray temporary";
    }
    EXPECT_TRUE(rec.messages.empty());
}

TEST_F(ChoresTest, BackupThatCannotBeMadeReportsFalse)
{
    crypto.SetBackup(true);
    crypto.SetBackupDir("bk/");
    crypto.SetBackupFileName("copy");

    crypto.SetFile_In("missing");
    EXPECT_FALSE(crypto.BackupInput());
    EXPECT_TRUE(fs::is_directory("bk")) << "the directory is made before the copy";
    EXPECT_FALSE(fs::exists("bk/copy"));

    WriteAll("in", "data");
    crypto.SetFile_In("in");
    fs::create_directory("bk/copy");  // a directory in the way
    EXPECT_FALSE(crypto.BackupInput());
    EXPECT_TRUE(fs::is_directory("bk/copy"));

    // A backup onto the input itself is no second copy.
    crypto.SetBackupDir("");
    // The empty directory and "./in" name the input by another spelling, so comparing the texts of
    // the two names would not notice it. Its contents are what a wrong copy would destroy.
    crypto.SetBackupFileName("./in");
    EXPECT_FALSE(crypto.BackupInput());
    EXPECT_EQ(ReadAll("in"), "data");
    EXPECT_TRUE(rec.messages.empty());
}

TEST_F(ChoresTest, CopyFile)
{
    WriteAll("src", RandomBytes(3 << 20, 3));
    WriteAll("dst", "old");
    MakeReadOnly("src");
    using platform::CopyResult;
    EXPECT_EQ(platform::CopyFile("src", "dst"), CopyResult::NameTaken) << "an existing file is not replaced";
    EXPECT_EQ(ReadAll("dst"), "old");
    // The identity of the file now at "dst" is the consent to replace it: the same call without it
    // gave NameTaken just above.
    const platform::TFile::Identity dst = platform::TFile::OpenExisting("dst").Id();
    EXPECT_EQ(platform::CopyFile("src", "dst", &dst), CopyResult::Done) << "a read-only source can be copied";
    EXPECT_EQ(ReadAll("dst"), ReadAll("src"));

    EXPECT_EQ(platform::CopyFile("nothing", "new"), CopyResult::Failed);
    EXPECT_EQ(platform::CopyFile("src", "no/such/dir/dst"), CopyResult::Failed);
    EXPECT_NE(platform::CopyFile("src", "/dev/full"), CopyResult::Done) << "a device is never a backup target";
    EXPECT_EQ(platform::CopyFile("src", ""), CopyResult::Failed);
    EXPECT_EQ(ReadAll("dst"), ReadAll("src"));
    // Just "src" and "dst" remain: the failed copies left neither "new" nor a temporary behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

TEST_F(ChoresTest, MakeDirectories)
{
    TMxCrypto::MakeDirectories("r1/r2/r3");
    EXPECT_TRUE(fs::is_directory("r1/r2/r3"));
    TMxCrypto::MakeDirectories("r1/r2/s3/");  // existing prefixes and a trailing separator
    EXPECT_TRUE(fs::is_directory("r1/r2/s3"));
    TMxCrypto::MakeDirectories((Dir() / "abs" / "deep").string());
    EXPECT_TRUE(fs::is_directory(Dir() / "abs" / "deep"));

    // A file in the way stops nothing: the walk goes on and simply fails below it.
    WriteAll("file", "x");
    // An exception leaving this call, or the one with the empty path below, would fail the test;
    // neither has a result to look at.
    TMxCrypto::MakeDirectories("file/sub");
    EXPECT_TRUE(fs::is_regular_file("file"));
    TMxCrypto::MakeDirectories("");
}

TEST_F(ChoresTest, WipeOverwritesInPlaceWithZeros)
{
    // An empty file must pass too. 30000 and 30001 lie on both sides of a boundary, and 95000 is
    // three times 30000 with 5000 left over.
    for (std::size_t size : {0u, 1u, 30000u, 30001u, 95000u}) {
        SCOPED_TRACE(size);
        WriteAll("f", RandomBytes(size, 7));
        // The same inode afterwards shows that the zeros went into the file itself and not into a
        // new one renamed over it.
        const ino_t before = Inode("f");
        TMxCrypto::WipeFile("f");
        EXPECT_EQ(ReadAll("f"), std::string(size, '\0'));
        EXPECT_EQ(Inode("f"), before);
    }
}

TEST_F(ChoresTest, WipeFailuresRaiseAndLeaveTheFile)
{
    EXPECT_THROW(TMxCrypto::WipeFile("missing"), EInOutError);
    EXPECT_FALSE(fs::exists("missing"));
    WriteAll("ro", "keep me");
    MakeReadOnly("ro");
    EXPECT_THROW(TMxCrypto::WipeFile("ro"), EInOutError);
    EXPECT_EQ(ReadAll("ro"), "keep me");
}

TEST_F(ChoresTest, RemoveScratchFilesRemovesExactlyThem)
{
    TMxCrypto::RemoveScratchFiles();  // none present: nothing to do
    // The last three names differ from a scratch name by number, by case and by an added digit, so
    // a match by prefix or without regard to case would delete one. Each file holds its own name,
    // which the final check reads back.
    for (const char* name : {"Ghost1", "Ghost3", "Ghost4", "ghost2", "Ghost22"}) WriteAll(name, name);
    TMxCrypto::RemoveScratchFiles();
    EXPECT_FALSE(fs::exists("Ghost1"));
    EXPECT_FALSE(fs::exists("Ghost3"));
    for (const char* name : {"Ghost4", "ghost2", "Ghost22"}) EXPECT_EQ(ReadAll(name), name);
}

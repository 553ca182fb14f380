// The platform stand-ins: file services and their error numbers, the
// information sink, the generator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <utility>
#include <set>
#include <string>

#include "platform/FileIO.h"
#include "platform/Information.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "tests/support/TestSupport.h"
#include "platform/UniqueFd.h"

using namespace testsupport;
namespace fs = std::filesystem;

TEST(InOutError, StandardTexts)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {{2, "File not found"},        {3, "Invalid filename"},
                 {4, "Too many open files"},   {5, "File access denied"},
                 {100, "Read beyond end of file"}, {101, "Disk full"},
                 {106, "Invalid numeric input"}, {32, "I/O error 32"}};
    for (const auto& c : cases) {
        EInOutError e(c.code);
        EXPECT_EQ(e.ErrorCode, c.code);
        EXPECT_STREQ(e.what(), c.text);
    }
}

// The tests use bare relative names and one counts the entries of ".", so each needs a working
// directory of its own that starts empty.
class FileServices : public TempDirTest {};

TEST_F(FileServices, OpenExistingErrors)
{
    fs::create_directory("dir");
    WriteAll("ro", "x");
    MakeReadOnly("ro");
    // An existing file the user may not write is refused with 5, just like a directory; an empty
    // name and a missing parent directory both count as not found, 2.
    struct Case {
        const char* name;
        int code;
    } cases[] = {{"missing", 2}, {"", 2}, {"ro", 5}, {"dir", 5}, {"missing/inside", 2}};
    for (const auto& c : cases) {
        try {
            platform::TFile::OpenExisting(c.name);
            ADD_FAILURE() << "opened " << c.name;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, c.code) << c.name;
        }
    }
}

// A new file never goes through a name that exists, a link included.
TEST_F(FileServices, CreateExclusiveMakesOnlyNewOwnerOnlyFiles)
{
    ::umask(022);
    WriteAll("taken", "keep");
    ASSERT_EQ(::symlink("taken", "link"), 0);
    // An open that creates files could follow a dangling link and make "nowhere"; that this name
    // still does not exist afterwards shows the link was not followed.
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
    for (const char* name : {"taken", "link", "dangling"}) {
        EXPECT_THROW(platform::TFile::CreateExclusive(name), EInOutError) << name;
    }
    EXPECT_EQ(ReadAll("taken"), "keep");
    EXPECT_FALSE(fs::exists("nowhere"));

    platform::TFile f = platform::TFile::CreateExclusive("new");
    // The umask of 022 would turn a plain 0666 into 0644, so 0600 has to come from the mode the
    // file is created with.
    EXPECT_EQ(f.Mode(), 0600u);
}

// The final name shows the old file or the whole new one, never a part.
TEST_F(FileServices, PendingFileAppearsWholeOrNotAtAll)
{
    WriteAll("out", "older");
    {
        platform::TPendingFile pending("out");
        pending.File().WriteExact("newer", 5);
        EXPECT_EQ(ReadAll("out"), "older") << "replaced before Commit";
        // Dropped without Commit: nothing of it stays.
    }
    EXPECT_EQ(ReadAll("out"), "older");
    // Counting the directory's entries finds a leftover working file whatever its name: 1 means
    // that "out" is alone.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);

    // The name is taken only while it is free, or while it still refers to
    // the file the caller agreed to replace.
    using Publication = platform::TPendingFile::Publication;
    const platform::TFile::Identity older = platform::TFile::OpenExisting("out").Id();
    // Same device, inode one higher: an identity that cannot be that of "out", as if another file
    // had taken the name after the caller looked.
    const platform::TFile::Identity other{older.device, older.inode + 1};
    // Without an identity Publish accepts just a free name and reports NameTaken; with the wrong
    // one it reports NameChanged. The cast gives both elements the same type, which the braced
    // list needs.
    for (const platform::TFile::Identity* expected : {static_cast<const platform::TFile::Identity*>(nullptr), &other}) {
        platform::TPendingFile pending("out");
        pending.File().WriteExact("newer", 5);
        // Seal sets mode and group ahead of Publish, so the file already has its final permissions
        // when it appears under the name.
        pending.Seal(0640, ::getgid());
        EXPECT_EQ(pending.Publish(expected), expected ? Publication::NameChanged : Publication::NameTaken);
    }
    EXPECT_EQ(ReadAll("out"), "older");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
    {
        platform::TPendingFile pending("out");
        pending.File().WriteExact("newer", 5);
        pending.Seal(0640, ::getgid());
        EXPECT_EQ(pending.Publish(&older), Publication::Done);
    }
    EXPECT_EQ(ReadAll("out"), "newer");
    EXPECT_EQ(fs::status("out").permissions(), fs::perms(0640));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);

    // Only a regular file the user may write is replaced.
    WriteAll("ro", "read-only");
    MakeReadOnly("ro");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    ASSERT_EQ(::symlink("ro", "link"), 0);
    for (const char* name : {"ro", "fifo", "link", "missing-dir/out"}) {
        // The constructor itself throws, before a caller can write anything. The braces are
        // needed: with round brackets the statement would declare a variable called name.
        EXPECT_THROW(platform::TPendingFile{name}, EInOutError) << name;
    }
    EXPECT_EQ(ReadAll("ro"), "read-only");
}

TEST_F(FileServices, ReadsAreExactAndBlockReadsStopAtTheEnd)
{
    WriteAll("five", "12345");
    platform::TFile f = platform::TFile::OpenExisting("five");
    char buf[8] = {};
    EXPECT_EQ(f.ReadBlock(buf, 3), 3u);
    // ReadBlock returns what is left, 2 of the 8 bytes asked for, and then 0 at the end without an
    // error; ReadExact treats such a shortage as error 100.
    EXPECT_EQ(f.ReadBlock(buf, 8), 2u);
    EXPECT_EQ(f.ReadBlock(buf, 8), 0u);
    f.Seek(0);
    try {
        f.ReadExact(buf, 6);
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 100);
    }
}

// Only a regular file is opened: a pipe would hang or never end, a link
// would let the run read or wipe a file other than the one named.
TEST_F(FileServices, OpenExistingRefusesAllButRegularFiles)
{
    ASSERT_EQ(::mkfifo("pipe", 0666), 0);
    WriteAll("regular", "bytes");
    ASSERT_EQ(::symlink("regular", "link"), 0);
    for (const char* name : {"pipe", "link", "/dev/null"}) {
        SCOPED_TRACE(name);
        try {
            platform::TFile::OpenExisting(name);
            ADD_FAILURE() << "opened";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, 5);
            EXPECT_EQ(e.FileName, name);
        }
    }
}

TEST(InOutError, ErrnoValuesMapToTheStandardNumbers)
{
    // An errno without a standard number becomes 1000 + errno, as EIO does here, which keeps it
    // clear of the standard ones.
    const std::pair<int, int> cases[] = {{ENOENT, 2},  {ENOTDIR, 3},     {EMFILE, 4},  {EACCES, 5}, {EROFS, 5},
                                         {ENOSPC, 101}, {EDQUOT, 101}, {EBUSY, 32}, {EIO, 1000 + EIO}};
    for (const auto& [err, code] : cases) EXPECT_EQ(ioerr::FromErrno(err), code) << err;
}

TEST_F(FileServices, PathHelpers)
{
    fs::create_directory("dir");
    WriteAll("a", "A");
    WriteAll("b", "B");
    EXPECT_TRUE(platform::FileExists("a"));
    EXPECT_FALSE(platform::FileExists("dir"));
    EXPECT_FALSE(platform::FileExists(""));
    EXPECT_TRUE(platform::DirectoryExists("dir"));
    EXPECT_FALSE(platform::DirectoryExists("a"));

    // POSIX rename() would silently replace "b". This one must refuse and also leave "a" in place,
    // since the rename to "c" below needs it.
    EXPECT_FALSE(platform::RenameFile("a", "b")) << "an existing target must not be replaced";
    EXPECT_EQ(ReadAll("b"), "B");
    EXPECT_TRUE(platform::RenameFile("a", "c"));
    EXPECT_FALSE(fs::exists("a"));
    EXPECT_EQ(ReadAll("c"), "A");
    EXPECT_FALSE(platform::RenameFile("missing", "d"));

    EXPECT_FALSE(platform::DeleteFile("dir")) << "directories are not files";
    EXPECT_TRUE(fs::exists("dir"));
    EXPECT_TRUE(platform::DeleteFile("c"));
    EXPECT_FALSE(platform::DeleteFile("c"));

    EXPECT_TRUE(platform::CreateDir("new"));
    EXPECT_FALSE(platform::CreateDir("new"));
    EXPECT_NO_THROW(platform::SyncDirectoryOf("b"));
}

// Each descriptor is closed once, by its one owner: at the end of scope,
// on Reset and on the move that replaces it; Release gives it up.
TEST(UniqueFd, ClosesWhatItOwnsOnce)
{
    // Hands out the read end of a pipe as a bare descriptor without an owner; the write end is
    // closed at once so that it does not leak.
    auto open = [] {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::close(fds[1]);
        return fds[0];
    };
    auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    // Both are opened before either is closed. The system hands out the lowest free number, so a b
    // opened later could get a's number, and isOpen could no longer tell them apart.
    int a = open();
    int b = open();
    {
        platform::UniqueFd first(a);
        platform::UniqueFd second(std::move(first));
        EXPECT_EQ(first.Get(), -1);
        EXPECT_TRUE(isOpen(a));
        platform::UniqueFd third(b);
        third = std::move(second);  // b closed, a moves on
        EXPECT_FALSE(isOpen(b));
        EXPECT_EQ(third.Get(), a);
        EXPECT_TRUE(isOpen(a));
    }
    EXPECT_FALSE(isOpen(a));
    int c = open();
    {
        platform::UniqueFd owner(c);
        EXPECT_EQ(owner.Release(), c);
        EXPECT_FALSE(owner.Valid());
    }
    EXPECT_TRUE(isOpen(c));
    platform::UniqueFd(c).Reset();
    EXPECT_FALSE(isOpen(c));
}

TEST(Information, HandlerReceivesTextAndCanBeRestored)
{
    std::string seen;
    auto previous = platform::SetInformationHandler([&](const std::string& t) { seen = t; });
    platform::ShowInformation("hello");
    EXPECT_EQ(seen, "hello");
    // The handler refers to the local variable seen, so it must be taken out before the test ends.
    // The one put back writes to standard error, and the cleared seen shows that the old one is no
    // longer called.
    platform::SetInformationHandler(previous);
    seen.clear();
    testing::internal::CaptureStderr();
    platform::ShowInformation("to stderr");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(err.find("to stderr"), std::string::npos);
}

TEST(Random, StaysInRangeAndRepeatsForASeed)
{
    platform::RandSeed(42);
    std::set<std::uint32_t> seen;
    std::string first;
    // 20000 draws give each of the 255 values about 78 hits, so a missing value points to the
    // generator and not to chance.
    for (int i = 0; i < 20000; ++i) {
        const auto v = platform::Random(255);
        ASSERT_LT(v, 255u);
        seen.insert(v);
        if (i < 16) first += static_cast<char>(v);
    }
    EXPECT_EQ(seen.size(), 255u) << "every value 0..254 should turn up";
    platform::RandSeed(42);
    std::string again;
    for (int i = 0; i < 16; ++i) again += static_cast<char>(platform::Random(255));
    EXPECT_EQ(first, again);
}

// In a forked child with its standard descriptors closed: afterwards 0 to 2
// are /dev/null, the process cannot be dumped, and a write past the
// file-size limit fails with "File too large" instead of ending it.
TEST_F(FileServices, HardenedProcess)
{
    // The child changes its descriptors and limits for good, so it runs apart from the test
    // program. It collects failures as bits and leaves through _exit, so that neither the
    // fixture's clean-up nor the test framework's own exit work runs a second time.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        platform::HardenProcess();
        int failures = 0;
        struct stat null {};
        ::stat("/dev/null", &null);
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev || !S_ISCHR(st.st_mode)) failures |= 1;
        }
        if (::prctl(PR_GET_DUMPABLE) != 0) failures |= 2;
        // The write of 8192 bytes crosses this limit of 4096. By default the system then sends
        // SIGXFSZ, which ends the process, so an exception can be caught below only if
        // HardenProcess has dealt with that signal.
        const struct rlimit limit = {4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            platform::TFile file = platform::TFile::CreateExclusive("big");
            const std::string block(8192, 'x');
            file.WriteExact(block.data(), block.size());
            failures |= 4;
        } catch (const EInOutError& e) {
            if (std::string(e.what()) != "File too large") failures |= 8;
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this is checked first. The code is a sum of
    // bits: 5 would mean failures 1 and 4.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: descriptors, 2: dumpable, 4: no write failure, 8: wrong text";
}

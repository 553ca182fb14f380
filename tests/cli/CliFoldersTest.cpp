// Folders through veilbox-cli: DIR locked into DIR.tar.age and restored,
// read by age and tar and read from what they write, and the refusals that
// leave everything as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>
#include <string>

#include "CliProcess.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using clitest::CliCall;
namespace fs = std::filesystem;

namespace {

// Every entry below dir: its kind, permission bits and contents (a link's
// target), by name relative to dir.
std::map<std::string, std::string> Tree(const fs::path& dir)
{
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string what = std::to_string(st.st_mode);
        if (S_ISLNK(st.st_mode))
            what += " -> " + fs::read_symlink(p).string();
        else if (S_ISREG(st.st_mode))
            what += " " + ReadAll(p.string());
        tree[fs::relative(p, dir).string()] = what;
    }
    return tree;
}

void WriteFile(const std::string& name, const std::string& bytes, mode_t mode)
{
    std::ofstream(name, std::ios::binary) << bytes;
    ::chmod(name.c_str(), mode);
}

class CliFoldersTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(std::system("age-keygen -o key.txt 2>/dev/null && age-keygen -y key.txt > key.pub"), 0);
    }

    // Nested and empty folders, a link inside, modes 0751 and 0600,
    // non-ASCII and newline names, an empty file and one of three chunks.
    void MakeTree(const std::string& top)
    {
        fs::create_directories(top + "/sub/empty");
        fs::create_directories(top + "/\xc3\xa9t\xc3\xa9");
        WriteFile(top + "/sub/three-chunks", std::string(2 * 65536 + 1000, 'x') + "end", 0600);
        WriteFile(top + "/empty-file", "", 0644);
        WriteFile(top + "/\xc3\xa9t\xc3\xa9/line\nbreak", "newline", 0644);
        fs::create_symlink("sub/three-chunks", top + "/link");
        ::chmod((top + "/sub").c_str(), 0751);
    }

    static clitest::Outcome Cli(std::vector<std::string> args, std::map<std::string, std::string> env = {})
    {
        CliCall rs;
        rs.args = std::move(args);
        rs.env = std::move(env);
        return clitest::RunCli(rs);
    }
};

std::set<std::string> Names(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(CliFoldersTest, RoundTripThroughTheCliAndThroughAgeAndTar)
{
    MakeTree("Dir");
    const auto before = Tree("Dir");
    const clitest::Outcome locked = Cli({"encode", "-i", "key.txt", "Dir"});
    ASSERT_EQ(locked.Code(), 0) << locked.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status("Dir")));
    ASSERT_TRUE(fs::is_regular_file("Dir.tar.age"));

    // Any age and tar give the folder back.
    fs::create_directory("elsewhere");
    ASSERT_EQ(std::system("age -d -i key.txt Dir.tar.age | tar -x -C elsewhere"), 0);
    EXPECT_EQ(Tree("elsewhere/Dir"), before);

    const clitest::Outcome restored = Cli({"decode", "-i", "key.txt", "Dir.tar.age"});
    ASSERT_EQ(restored.Code(), 0) << restored.err;
    EXPECT_EQ(Tree("Dir"), before);
    EXPECT_FALSE(fs::exists("Dir.tar.age"));
}

// -o -: the age file goes to standard output, and the folder stays (bytes
// sent there cannot be known to have arrived); a failing output says so.
TEST_F(CliFoldersTest, LocksAFolderToStandardOutputAndKeepsIt)
{
    MakeTree("Dir");
    const auto before = Tree("Dir");
    CliCall rs;
    rs.args = {"encode", "-i", "key.txt", "-o", "-", "Dir"};
    rs.stdoutFile = "streamed.tar.age";
    const clitest::Outcome streamed = clitest::RunCli(rs);
    ASSERT_EQ(streamed.Code(), 0) << streamed.err;
    EXPECT_EQ(Tree("Dir"), before);
    fs::create_directory("out");
    ASSERT_EQ(std::system("age -d -i key.txt streamed.tar.age | tar -x -C out"), 0);
    EXPECT_EQ(Tree("out/Dir"), before);

    rs.stdoutFile = "/dev/full";
    const clitest::Outcome full = clitest::RunCli(rs);
    EXPECT_EQ(full.Code(), 1);
    EXPECT_NE(full.err.find("standard output: Disk full"), std::string::npos) << full.err;
    EXPECT_EQ(Tree("Dir"), before);
}

TEST_F(CliFoldersTest, RestoresWhatTarAndAgeWrote)
{
    MakeTree("Made");
    const auto before = Tree("Made");
    ASSERT_EQ(std::system("tar --format=pax -c Made | age -R key.pub > Made.tar.age && rm -r Made"), 0);
    const clitest::Outcome restored = Cli({"decode", "-i", "key.txt", "Made.tar.age"});
    ASSERT_EQ(restored.Code(), 0) << restored.err;
    EXPECT_EQ(Tree("Made"), before);

    // -o NAME.tar: the tar itself.
    ASSERT_EQ(std::system("tar -c Made | age -R key.pub > Again.tar.age"), 0);
    const clitest::Outcome tar = Cli({"decode", "-i", "key.txt", "-o", "Again.tar", "Again.tar.age"});
    ASSERT_EQ(tar.Code(), 0) << tar.err;
    fs::create_directory("x");
    ASSERT_EQ(std::system("tar -x -C x -f Again.tar"), 0);
    EXPECT_EQ(Tree("x/Made"), before);

    // -o names the folder for an archive without one top folder: a folder
    // of that name is no reason to refuse one that has its own.
    ASSERT_EQ(std::system("rm -r Made && tar -c x/Made | age -R key.pub > Named.tar.age && rm -r x"), 0);
    fs::create_directory("Taken");
    const clitest::Outcome named = Cli({"decode", "-i", "key.txt", "-o", "Taken", "Named.tar.age"});
    ASSERT_EQ(named.Code(), 0) << named.err;
    EXPECT_EQ(Tree("x/Made"), before);
    EXPECT_TRUE(fs::is_empty("Taken"));
}

// Each refusal leaves the folder, the locked file and the name as they were.
TEST_F(CliFoldersTest, RefusalsChangeNothing)
{
    MakeTree("Dir");
    const auto before = Tree("Dir");

    // A folder in layers is refused as such, not sent to -f for a name that
    // is taken.
    testsupport::WriteAll("Dir.tar.age", "taken");
    const clitest::Outcome layered =
        Cli({"encode", "Dir"}, {{"VEILBOX_PASSWORD1", "abc"}, {"VEILBOX_PASSWORD2", "def"}});
    EXPECT_NE(layered.Code(), 0);
    EXPECT_NE(layered.err.find("can be locked only into an age file"), std::string::npos) << layered.err;
    EXPECT_EQ(ReadAll("Dir.tar.age"), "taken");
    fs::remove("Dir.tar.age");

    // A backup is a copy of a file.
    const clitest::Outcome backup = Cli({"encode", "-i", "key.txt", "--backup", "copy", "Dir"});
    EXPECT_NE(backup.Code(), 0);
    EXPECT_NE(backup.err.find("Dir: A backup copy is made of a file, not of a folder: lock the folder \"Dir\" "
                              "without one. Nothing was done."),
              std::string::npos)
        << backup.err;
    EXPECT_FALSE(fs::exists("Dir.tar.age"));
    EXPECT_FALSE(fs::exists("copy"));

    // Locked for someone else's key alone: the folder stays.
    const clitest::Outcome forOthers = Cli({"encode", "-R", "key.pub", "Dir"});
    ASSERT_EQ(forOthers.Code(), 0) << forOthers.err;
    EXPECT_TRUE(fs::exists("Dir.tar.age"));
    EXPECT_EQ(Tree("Dir"), before);

    // A restore never merges into or replaces what bears the name, even
    // when told to replace.
    const std::string locked = ReadAll("Dir.tar.age");
    for (const char* force : {"-f", "-q"}) {
        const clitest::Outcome exists = Cli({"decode", force, "-i", "key.txt", "Dir.tar.age"});
        EXPECT_NE(exists.Code(), 0);
        EXPECT_NE(exists.err.find("Dir.tar.age: A file or folder named \"Dir\" is already there, and a restored "
                                  "folder never replaces one or merges into it. Nothing was restored; the locked "
                                  "file was kept."),
                  std::string::npos)
            << exists.err;
        EXPECT_EQ(Tree("Dir"), before);
        EXPECT_EQ(ReadAll("Dir.tar.age"), locked);
    }

    // A file of the folder that is no file, folder or inward link.
    ASSERT_EQ(::mkfifo("Dir/pipe", 0600), 0);
    const clitest::Outcome pipe = Cli({"encode", "-i", "key.txt", "-f", "Dir"});
    EXPECT_NE(pipe.Code(), 0);
    EXPECT_NE(pipe.err.find("Dir/pipe"), std::string::npos) << pipe.err;
    EXPECT_EQ(ReadAll("Dir.tar.age"), locked);
    EXPECT_TRUE(fs::exists(fs::symlink_status("Dir/pipe")));
}

// Whole or nothing at the fixed points of a run: killed before the age file
// has its name, the folder is as it was; killed after the restored folder
// has its name, the locked file is still there.
TEST_F(CliFoldersTest, KilledRunsLeaveTheFolderOrTheLockedFileWhole)
{
    MakeTree("Dir");
    const auto before = Tree("Dir");
    const std::string kill = std::to_string(SIGKILL);
    const clitest::Outcome killed =
        Cli({"encode", "-i", "key.txt", "Dir"}, clitest::BeforeTheName({{"VBX_INJECT_SIGNAL", kill}}));
    EXPECT_EQ(killed.Signal(), SIGKILL);
    EXPECT_EQ(Tree("Dir"), before);
    EXPECT_FALSE(fs::exists("Dir.tar.age"));

    // The next run takes the killed run's pending file away.
    const clitest::Outcome locked = Cli({"encode", "-i", "key.txt", "Dir"});
    ASSERT_EQ(locked.Code(), 0) << locked.err;
    EXPECT_EQ(Names("."), (std::set<std::string>{"Dir.tar.age", "key.pub", "key.txt"}));

    const std::string bytes = ReadAll("Dir.tar.age");
    const clitest::Outcome restoring = Cli({"decode", "-i", "key.txt", "Dir.tar.age"},
                                           clitest::Inject("rename", "Dir", {{"VBX_INJECT_SIGNAL", kill}}));
    EXPECT_EQ(restoring.Signal(), SIGKILL);
    EXPECT_EQ(Tree("Dir"), before);
    EXPECT_EQ(ReadAll("Dir.tar.age"), bytes);
}

// The progress reports of a run, as the preloaded library logged them.
std::vector<std::pair<std::uint64_t, std::uint64_t>> Reports(const std::string& log)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    std::istringstream in(ReadAll(log));
    std::uint64_t done = 0, total = 0;
    while (in >> done >> total) reports.emplace_back(done, total);
    return reports;
}

// Each report has the run's total, done never falls, and the last report
// is the whole.
void ExpectCountsUpTo(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& reports, std::uint64_t total)
{
    ASSERT_FALSE(reports.empty());
    std::uint64_t last = 0;
    for (const auto& [done, t] : reports) {
        EXPECT_EQ(t, total);
        EXPECT_GE(done, last);
        last = done;
    }
    EXPECT_EQ(reports.back().first, total);
}

// Whole or nothing wherever a run dies: each run is killed at one of its
// progress reports in turn (a lock, then a restore), and each time the
// folder is as it was and no age file has its name (lock), or no folder has
// its name and the age file is as it was (restore). What a killed run
// leaves, a pending file or a scratch folder under a hidden name, the next
// run takes away. The totals the reports count towards: a lock's is the
// folder's files' bytes and a tar header's 512 bytes for each entry, a
// restore's the age file's size.
TEST_F(CliFoldersTest, KilledAtEachProgressReportLeavesTheFolderOrTheLockedFileWhole)
{
    MakeTree("Dir");
    const auto before = Tree("Dir");
    std::uint64_t measure = 512;  // Dir/ itself
    for (const auto& entry : fs::recursive_directory_iterator("Dir"))
        measure += 512 + (fs::is_regular_file(fs::symlink_status(entry.path())) ? entry.file_size() : 0);
    const std::string kill = std::to_string(SIGKILL);
    const fs::path logs = fs::absolute("logs");
    fs::create_directory(logs);

    const clitest::Outcome locked =
        Cli({"encode", "-i", "key.txt", "Dir"}, clitest::Inject("progress", "", {{"VBX_INJECT_LOG", logs / "lock"}}));
    ASSERT_EQ(locked.Code(), 0) << locked.err;
    const std::string bytes = ReadAll("Dir.tar.age");
    const auto lockReports = Reports(logs / "lock");
    ExpectCountsUpTo(lockReports, measure);
    const clitest::Outcome restored = Cli({"decode", "-i", "key.txt", "Dir.tar.age"},
                                          clitest::Inject("progress", "", {{"VBX_INJECT_LOG", logs / "restore"}}));
    ASSERT_EQ(restored.Code(), 0) << restored.err;
    ASSERT_EQ(Tree("Dir"), before);
    const auto restoreReports = Reports(logs / "restore");
    ExpectCountsUpTo(restoreReports, bytes.size());
    // Reports within the files' contents, not only between entries.
    ASSERT_GT(lockReports.size(), 10u);
    ASSERT_GT(restoreReports.size(), 10u);

    int leftBehind = 0;
    for (std::size_t point = 0; point < lockReports.size(); ++point) {
        SCOPED_TRACE("lock killed at report " + std::to_string(point));
        const clitest::Outcome killed =
            Cli({"encode", "-i", "key.txt", "Dir"}, clitest::AtReport(static_cast<long>(point), {{"VBX_INJECT_SIGNAL", kill}}));
        EXPECT_EQ(killed.Signal(), SIGKILL);
        EXPECT_EQ(Tree("Dir"), before);
        EXPECT_FALSE(fs::exists(fs::symlink_status("Dir.tar.age")));
        leftBehind += Names(".").size() > 4;
    }
    EXPECT_GT(leftBehind, 0) << "a killed lock leaves its pending file, for the next run";
    const clitest::Outcome relocked = Cli({"encode", "-i", "key.txt", "Dir"});
    ASSERT_EQ(relocked.Code(), 0) << relocked.err;
    EXPECT_EQ(Names("."), (std::set<std::string>{"Dir.tar.age", "key.pub", "key.txt", "logs"}));
    const std::string again = ReadAll("Dir.tar.age");

    leftBehind = 0;
    for (std::size_t point = 0; point < restoreReports.size(); ++point) {
        SCOPED_TRACE("restore killed at report " + std::to_string(point));
        const clitest::Outcome killed = Cli({"decode", "-i", "key.txt", "Dir.tar.age"},
                                            clitest::AtReport(static_cast<long>(point), {{"VBX_INJECT_SIGNAL", kill}}));
        EXPECT_EQ(killed.Signal(), SIGKILL);
        EXPECT_FALSE(fs::exists(fs::symlink_status("Dir")));
        EXPECT_EQ(ReadAll("Dir.tar.age"), again);
        leftBehind += Names(".").size() > 4;
    }
    EXPECT_GT(leftBehind, 0) << "a killed restore leaves its scratch folder, for the next run";
    const clitest::Outcome rerestored = Cli({"decode", "-i", "key.txt", "Dir.tar.age"});
    ASSERT_EQ(rerestored.Code(), 0) << rerestored.err;
    EXPECT_EQ(Tree("Dir"), before);
    EXPECT_EQ(Names("."), (std::set<std::string>{"Dir", "key.pub", "key.txt", "logs"}));
}

// A read-only folder locked and restored by its owner, who is not root: the
// age file is its owner's to decode again, and the folder takes its name
// before its modes make it read-only.
TEST_F(CliFoldersTest, AReadOnlyFolderComesBackForItsOwner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
    ::chmod(".", 0755);
    MakeTree("photos");
    ::chmod("photos/sub", 0555);
    ::chmod("photos", 0555);
    ASSERT_EQ(std::system("chown -R 65534:65534 ."), 0);
    const auto before = Tree("photos");
    CliCall rs;
    rs.uid = 65534;
    rs.args = {"encode", "-R", "key.pub", "photos"};  // for a key: the folder stays
    const clitest::Outcome locked = clitest::RunCli(rs);
    ASSERT_EQ(locked.Code(), 0) << locked.err;
    EXPECT_EQ(fs::status("photos.tar.age").permissions(), fs::perms(0644));
    fs::rename("photos", "kept");
    rs.args = {"decode", "-i", "key.txt", "photos.tar.age"};
    const clitest::Outcome restored = clitest::RunCli(rs);
    ASSERT_EQ(restored.Code(), 0) << restored.err;
    EXPECT_EQ(Tree("photos"), before);
    EXPECT_EQ(Names("."), (std::set<std::string>{"kept", "key.pub", "key.txt", "photos"}));
}

// A restore deeper than a descriptor for each level allows (1,500 levels
// under a limit of 1,024), stopped midway by SIGTERM (the run cancels) or
// SIGKILL (the next run cleans up): nothing of it stays either way.
TEST_F(CliFoldersTest, ADeepRestoreStoppedMidwayLeavesNothing)
{
    const std::string script = R"(
import io, tarfile
with tarfile.open("Deep.tar", "w", format=tarfile.PAX_FORMAT) as t:
    for i in range(0, 1501):
        d = tarfile.TarInfo("Deep" + "/d" * i); d.type = tarfile.DIRTYPE; d.mode = 0o755; t.addfile(d)
        if i % 50 == 0:
            f = tarfile.TarInfo("Deep" + "/d" * i + "/f"); f.size = 3000; t.addfile(f, io.BytesIO(b"%04d" % i * 750))
)";
    WriteFile("make.py", script, 0644);
    ASSERT_EQ(std::system("python3 make.py && age -R key.pub -o Deep.tar.age Deep.tar && rm Deep.tar make.py"), 0);
    const std::string locked = ReadAll("Deep.tar.age");
    const fs::path logs = fs::absolute("logs");
    fs::create_directory(logs);
    CliCall rs;
    rs.args = {"decode", "-i", "key.txt", "Deep.tar.age"};
    rs.through = {"sh", "-c", "ulimit -n 1024 && exec \"$0\" \"$@\""};
    rs.env = clitest::Inject("progress", "", {{"VBX_INJECT_LOG", logs / "restore"}});
    const clitest::Outcome whole = clitest::RunCli(rs);
    ASSERT_EQ(whole.Code(), 0) << whole.err;
    std::string deepest = "Deep";
    for (int i = 0; i < 1500; ++i) deepest += "/d";
    std::string bytes;
    for (int i = 0; i < 750; ++i) bytes += "1500";
    EXPECT_EQ(ReadAll(deepest + "/f"), bytes);
    const auto reports = Reports(logs / "restore");
    ASSERT_GT(reports.size(), 10u);
    fs::remove_all("Deep");
    WriteFile("Deep.tar.age", locked, 0644);
    const std::set<std::string> before = {"Deep.tar.age", "key.pub", "key.txt", "logs"};
    ASSERT_EQ(Names("."), before);

    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        // Deep by then: the headers grow with the depth.
        rs.env = clitest::AtReport(static_cast<long>(reports.size() * 9 / 10),
                                   {{"VBX_INJECT_SIGNAL", std::to_string(signal)}});
        const clitest::Outcome stopped = clitest::RunCli(rs);
        EXPECT_NE(stopped.Code(), 0) << stopped.err;
        if (signal == SIGTERM) {
            EXPECT_EQ(Names("."), before) << stopped.err;
            continue;
        }
        EXPECT_EQ(stopped.Signal(), SIGKILL);
        EXPECT_GT(Names(".").size(), before.size()) << "a killed restore leaves its scratch folder";
        rs.env.clear();
        const clitest::Outcome again = clitest::RunCli(rs);
        ASSERT_EQ(again.Code(), 0) << again.err;
        std::set<std::string> restored = before;
        restored.erase("Deep.tar.age");
        restored.insert("Deep");
        EXPECT_EQ(Names("."), restored);
    }
}

// A file that grows while the lock reads it (right after its first read):
// the run stops, naming it, with no age file and the folder kept.
TEST_F(CliFoldersTest, AFileGrowingWhileReadStopsTheLock)
{
    MakeTree("Dir");
    auto expected = Tree("Dir");
    expected["sub/three-chunks"] += "appended";
    const clitest::Outcome locked =
        Cli({"encode", "-i", "key.txt", "Dir"},
            clitest::Inject("read", "Dir/sub/three-chunks", {{"VBX_INJECT_APPEND", "Dir/sub/three-chunks"}}));
    EXPECT_EQ(locked.Code(), 1);
    EXPECT_NE(locked.err.find("Dir: \"Dir/sub/three-chunks\" changed while it was read. Nothing was "
                              "written; the folder \"Dir\" was left as it was."),
              std::string::npos)
        << locked.err;
    EXPECT_EQ(Tree("Dir"), expected);
    EXPECT_EQ(Names("."), (std::set<std::string>{"Dir", "key.pub", "key.txt"}));
}

// The folder's removal takes only what the archive read: a file written to
// and a file put there after the read (right before the age file takes its
// name) stay, with a word naming one of them.
TEST_F(CliFoldersTest, WhatChangedAfterTheReadStays)
{
    MakeTree("Dir");
    const auto before = Tree("Dir");
    const clitest::Outcome locked =
        Cli({"encode", "-i", "key.txt", "Dir"},
            clitest::BeforeTheName({{"VBX_INJECT_APPEND", "Dir/sub/three-chunks"}, {"VBX_INJECT_PUT", "Dir/new"}}));
    EXPECT_NE(locked.Code(), 0);
    EXPECT_TRUE(locked.err.find("\"Dir/sub/three-chunks\"") != std::string::npos ||
                locked.err.find("\"Dir/new\"") != std::string::npos)
        << locked.err;
    EXPECT_EQ(ReadAll("Dir/new"), "intruder");
    EXPECT_EQ(fs::file_size("Dir/sub/three-chunks"), 2 * 65536 + 1000 + 3 + 8);
    // Everything else the archive holds went.
    EXPECT_EQ(Names("Dir"), (std::set<std::string>{"new", "sub"}));
    EXPECT_EQ(Names("Dir/sub"), (std::set<std::string>{"three-chunks"}));

    // The age file holds the folder as it was read.
    fs::rename("Dir", "Kept");
    const clitest::Outcome restored = Cli({"decode", "-i", "key.txt", "Dir.tar.age"});
    ASSERT_EQ(restored.Code(), 0) << restored.err;
    EXPECT_EQ(Tree("Dir"), before);
}

// A file system mounted inside a locked folder: its files are locked and
// removed with the rest, and the folder it is mounted on stays, said as such.
TEST_F(CliFoldersTest, AMountPointInTheFolderStaysAndIsSaidAsSuch)
{
    MakeTree("Dir");
    fs::create_directory("Dir/mnt");
    if (::mount("tmpfs", "Dir/mnt", "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs to mount";
    struct Unmount {
        ~Unmount() { ::umount2("Dir/mnt", MNT_DETACH); }
    } unmount;
    WriteFile("Dir/mnt/inside", "on tmpfs", 0644);
    const auto before = Tree("Dir");
    const clitest::Outcome locked = Cli({"encode", "-i", "key.txt", "Dir"});
    EXPECT_NE(locked.err.find("\"Dir/mnt/\" could not be deleted (a file system is mounted on it)"),
              std::string::npos)
        << locked.err;
    EXPECT_EQ(Names("Dir"), (std::set<std::string>{"mnt"}));
    EXPECT_TRUE(fs::is_empty("Dir/mnt"));

    // The age file holds all of it.
    fs::create_directory("back");
    const clitest::Outcome restored = Cli({"decode", "-i", "key.txt", "-o", "back/Dir", "Dir.tar.age"});
    ASSERT_EQ(restored.Code(), 0) << restored.err;
    EXPECT_EQ(Tree("back/Dir"), before);
}

// A file system that fills: no age file and the folder as it was; no
// folder and the locked file as it was; nothing left behind either way.
TEST_F(CliFoldersTest, AFullDiskLeavesNothingHalfDone)
{
    fs::create_directory("small");
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs to mount";
    struct Unmount {
        ~Unmount() { ::umount2("small", MNT_DETACH); }
    } unmount;
    fs::create_directories("small/Dir/sub");
    std::string big(600 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
    WriteFile("small/Dir/sub/big", big, 0644);
    const auto before = Tree("small/Dir");
    const clitest::Outcome locking = Cli({"encode", "-i", "key.txt", "small/Dir"});
    EXPECT_NE(locking.Code(), 0);
    EXPECT_EQ(Tree("small/Dir"), before);
    EXPECT_EQ(Names("small"), (std::set<std::string>{"Dir"}));

    // Locked outside, then restored inside.
    fs::copy("small/Dir", "Dir", fs::copy_options::recursive);
    fs::remove_all("small/Dir");
    const clitest::Outcome locked = Cli({"encode", "-i", "key.txt", "Dir"});
    ASSERT_EQ(locked.Code(), 0) << locked.err;
    fs::copy_file("Dir.tar.age", "small/Dir.tar.age");
    const std::string bytes = ReadAll("Dir.tar.age");
    const clitest::Outcome restoring = Cli({"decode", "-i", "key.txt", "small/Dir.tar.age"});
    EXPECT_NE(restoring.Code(), 0);
    EXPECT_EQ(Names("small"), (std::set<std::string>{"Dir.tar.age"}));
    EXPECT_EQ(ReadAll("small/Dir.tar.age"), bytes);
}

}  // namespace

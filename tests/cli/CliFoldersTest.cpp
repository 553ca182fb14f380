// Folders through veilbox-cli: DIR locked into DIR.tar.age and restored,
// read by age and tar and read from what they write, and the refusals that
// leave everything as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

    static clitest::Outcome Cli(std::vector<std::string> args)
    {
        CliCall rs;
        rs.args = std::move(args);
        return clitest::RunCli(rs);
    }
};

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
}

// Each refusal leaves the folder, the locked file and the name as they were.
TEST_F(CliFoldersTest, RefusalsChangeNothing)
{
    MakeTree("Dir");
    const auto before = Tree("Dir");

    // Locked for someone else's key alone: the folder stays.
    const clitest::Outcome forOthers = Cli({"encode", "-R", "key.pub", "Dir"});
    ASSERT_EQ(forOthers.Code(), 0) << forOthers.err;
    EXPECT_TRUE(fs::exists("Dir.tar.age"));
    EXPECT_EQ(Tree("Dir"), before);

    // A restore never merges into or replaces what bears the name, even
    // when told to replace.
    const std::string locked = ReadAll("Dir.tar.age");
    const clitest::Outcome exists = Cli({"decode", "-f", "-i", "key.txt", "Dir.tar.age"});
    EXPECT_NE(exists.Code(), 0);
    EXPECT_EQ(Tree("Dir"), before);
    EXPECT_EQ(ReadAll("Dir.tar.age"), locked);

    // A file of the folder that is no file, folder or inward link.
    ASSERT_EQ(::mkfifo("Dir/pipe", 0600), 0);
    const clitest::Outcome pipe = Cli({"encode", "-i", "key.txt", "-f", "Dir"});
    EXPECT_NE(pipe.Code(), 0);
    EXPECT_NE(pipe.err.find("Dir/pipe"), std::string::npos) << pipe.err;
    EXPECT_EQ(ReadAll("Dir.tar.age"), locked);
    EXPECT_TRUE(fs::exists(fs::symlink_status("Dir/pipe")));
}

}  // namespace

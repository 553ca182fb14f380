// Real faults, no mocks: a device that is always full, a small file system
// that fills part-way, read-only input, and runs killed at varied points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "age/Age.h"
#include "platform/Information.h"
#include "PipelineSupport.h"

using namespace testsupport;
using pipelinetest::AnyScratchLeft;
using pipelinetest::EngineTest;
using pipelinetest::SetKeys;
namespace fs = std::filesystem;

namespace {

class ReliabilityTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        SetKeys(crypto);
    }
    std::string Encoded(const std::string& plain, bool enhanced, const std::string& name)
    {
        WriteAll("tmp.plain", plain);
        crypto.SetEhnanced(enhanced);
        Run('c', "tmp.plain", name);
        ExpectComplete();
        return ReadAll(name);
    }
};

bool IsCharDevice(const char* name)
{
    struct stat st {};
    return ::stat(name, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

// A device never keeps what is written to it: the input would be deleted
// after a run that seemed to succeed.
TEST_F(ReliabilityTest, DeviceAsOutputIsRefused)
{
    ASSERT_TRUE(IsCharDevice("/dev/full"));
    crypto.SetSecurity(true);
    const std::string plain = RandomBytes(100000, 1);
    const std::string enc = Encoded(plain, true, "enc");
    WriteAll("plain", plain);
    for (char action : {'c', 'd'}) {
        Run(action, action == 'c' ? "plain" : "enc", "/dev/full");
        ExpectOutcome(veilbox::Outcome::NotRegular, "/dev/full");
        EXPECT_EQ(result.kind, platform::EntryKind::Device);
    }
    EXPECT_EQ(ReadAll("plain"), plain);
    EXPECT_EQ(ReadAll("enc"), enc);
    EXPECT_FALSE(AnyScratchLeft());
    EXPECT_TRUE(IsCharDevice("/dev/full"));
}

TEST_F(ReliabilityTest, ReadOnlyInput)
{
    const std::string plain = RandomBytes(1000, 2);
    const std::string enc = Encoded(plain, false, "enc");
    WriteAll("plain", plain);
    ASSERT_EQ(::system("chmod a-w plain enc"), 0);
    crypto.SetSecurity(true);
    for (const auto& [action, in] : {std::pair<char, const char*>{'c', "plain"}, {'d', "enc"}}) {
        Run(action, in, "out");
        ExpectOutcome(veilbox::Outcome::InputDenied, in);
        EXPECT_FALSE(fs::exists("out"));
        EXPECT_FALSE(AnyScratchLeft());
    }
    EXPECT_EQ(ReadAll("plain"), plain);
    EXPECT_EQ(ReadAll("enc"), enc);
}

// A small tmpfs as the current directory: the scratch files or the output
// run out of space part-way.
class SmallDiskTest : public ReliabilityTest {
protected:
    static constexpr std::size_t kSize = 512 * 1024;

    void SetUp() override
    {
        ReliabilityTest::SetUp();
        outside_ = Dir();
        mount_ = Dir() / "small";
        fs::create_directory(mount_);
        const std::string options = "size=" + std::to_string(kSize);
        if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            const int err = errno;
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(err) << ")";
        }
        mounted_ = true;
        fs::current_path(mount_);
        freeBefore_ = FreeBytes();
        ASSERT_GT(freeBefore_, 0u);
    }
    void TearDown() override
    {
        if (mounted_) {
            fs::current_path(outside_);
            ::umount2(mount_.c_str(), MNT_DETACH);
        }
        ReliabilityTest::TearDown();
    }
    std::uint64_t FreeBytes() const
    {
        struct statvfs vfs {};
        if (::statvfs(".", &vfs) != 0) return 0;
        return static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    }
    std::string Outside(const std::string& name) const { return (outside_ / name).string(); }
    void ExpectCleanDisk()
    {
        EXPECT_FALSE(AnyScratchLeft());
        EXPECT_EQ(FreeBytes(), freeBefore_) << "space not given back";
        for (const auto& entry : fs::directory_iterator(".")) ADD_FAILURE() << "left behind: " << entry.path();
    }

    fs::path outside_;
    fs::path mount_;
    bool mounted_ = false;
    std::uint64_t freeBefore_ = 0;
};

TEST_F(SmallDiskTest, EncodeRunsOutOfSpace)
{
    crypto.SetSecurity(true);
    struct Case {
        const char* what;
        std::size_t size;
        bool enhanced;
    } cases[] = {
        {"first scratch file", 700 * 1024, false},
        {"output after the rename", 400 * 1024, false},
        {"middle layer beside the first", 300 * 1024, true},
        {"fits beside the scratch file", 200 * 1024, false},  // the control case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string plain = RandomBytes(c.size, static_cast<std::uint32_t>(c.size));
        WriteAll(Outside("plain"), plain);
        crypto.SetEhnanced(c.enhanced);
        Run('c', Outside("plain"), "out");
        if (c.size == 200 * 1024) {
            ASSERT_TRUE(result.Complete()) << veilbox::Describe(result);
            EXPECT_EQ(fs::file_size("out"), plain.size() + 58);
            EXPECT_FALSE(fs::exists(Outside("plain")));
            fs::remove("out");
        } else {
            ExpectOutcome(veilbox::Outcome::IoFailed);
            EXPECT_EQ(result.error, ioerr::DiskFull);
            EXPECT_FALSE(result.cause.file.empty());
            EXPECT_EQ(ReadAll(Outside("plain")), plain);
        }
        ExpectCleanDisk();
    }
}

// A decode or an upgrade that fills the disk says so (in a scratch file, or
// in the output), as an encode does, and keeps the locked file.
TEST_F(SmallDiskTest, DecodeRunsOutOfSpace)
{
    crypto.SetSecurity(true);
    const age::X25519Identity id = *age::X25519Identity::Generate();
    for (std::size_t size : {700u * 1024, 400u * 1024}) {
        fs::current_path(outside_);
        const std::string enc = Encoded(RandomBytes(size, 3), false, "enc");
        fs::current_path(mount_);
        for (const bool upgrade : {false, true}) {
            // An upgrade keeps its layers in memory: only an age file larger
            // than the disk can fill it.
            if (upgrade && size < kSize) continue;
            SCOPED_TRACE(std::to_string(size) + (upgrade ? ", upgrade" : ", decode"));
            crypto.SetFile_In(Outside("enc"));
            crypto.SetFile_Out("out");
            veilbox::RunRequest request = crypto.Request('d');
            if (upgrade) {
                request.action = veilbox::Action::Upgrade;
                request.strong.recipients = {std::make_shared<age::X25519Recipient>(id.Recipient())};
            }
            result = veilbox::Run(request);
            ExpectOutcome(veilbox::Outcome::IoFailed);
            EXPECT_EQ(result.error, ioerr::DiskFull);
            const std::string said = std::string(upgrade ? "Upgrading" : "Decoding") + " failed (";
            EXPECT_EQ(veilbox::Describe(result).rfind(said, 0), 0u) << veilbox::Describe(result);
            EXPECT_EQ(ReadAll(Outside("enc")), enc);
            ExpectCleanDisk();
        }
    }
}

// An age file is written on a thread of its own: a write that fails there
// fails the run as any other, and leaves nothing behind.
TEST_F(SmallDiskTest, StrongRunsOutOfSpace)
{
    const age::X25519Identity id = *age::X25519Identity::Generate();
    const std::string plain = RandomBytes(700 * 1024, 5);
    WriteAll(Outside("plain"), plain);
    veilbox::RunRequest request;
    request.format = veilbox::Format::Strong;
    request.strong.recipients = {std::make_shared<age::X25519Recipient>(id.Recipient())};
    request.strong.identities = {std::make_shared<age::X25519Identity>(id)};
    request.replaceOutput = false;
    request.input = Outside("plain");
    request.output = Outside("plain.age");
    ASSERT_TRUE(veilbox::Run(request).Complete());
    const std::string locked = ReadAll(Outside("plain.age"));
    WriteAll(Outside("plain"), plain);
    for (const auto action : {veilbox::Action::Encode, veilbox::Action::Decode}) {
        SCOPED_TRACE(action == veilbox::Action::Encode ? "encode" : "decode");
        request.action = action;
        request.input = Outside(action == veilbox::Action::Encode ? "plain" : "plain.age");
        request.output = "out";
        result = veilbox::Run(request);
        ExpectOutcome(veilbox::Outcome::IoFailed);
        EXPECT_EQ(result.error, ioerr::DiskFull);
        EXPECT_TRUE(ReadAll(Outside("plain")) == plain);
        EXPECT_TRUE(ReadAll(Outside("plain.age")) == locked);
        ExpectCleanDisk();
    }
}

TEST_F(SmallDiskTest, BackupThatDoesNotFitIsNoBackup)
{
    WriteAll("bk", "previous backup");
    const std::string plain = RandomBytes(700 * 1024, 4);
    WriteAll(Outside("plain"), plain);
    crypto.SetBackup(true);
    crypto.SetReplaceBackup(true);
    crypto.SetBackupDir("");
    crypto.SetBackupFileName("bk");
    const std::uint64_t freeWithOldBackup = FreeBytes();
    Run('c', Outside("plain"), Outside("out"));
    ExpectOutcome(veilbox::Outcome::BackupFailed);
    EXPECT_EQ(ReadAll(Outside("plain")), plain);
    EXPECT_FALSE(fs::exists(Outside("out")));
    EXPECT_EQ(ReadAll("bk"), "previous backup") << "the old backup survives a failed copy";
    EXPECT_EQ(FreeBytes(), freeWithOldBackup);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// A child process runs an encode or a decode of a few MiB and is killed
// with SIGKILL at each of its progress reports. Whatever the point, the
// data survives: the input is byte for byte what it was, or the output is
// complete.
class KilledRunTest : public ReliabilityTest {
protected:
    // Runs the run in a child that kills itself with SIGKILL at its
    // progress report killAt (counting from 0; none when negative). Returns
    // true when the child was killed before it ended by itself.
    bool RunChild(char action, const std::string& in, const std::string& out, int killAt)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            int reports = 0;
            crypto.SetProgressHandler([&reports, killAt](std::uint64_t, std::uint64_t) {
                if (reports++ == killAt) ::kill(::getpid(), SIGKILL);
                return true;
            });
            crypto.SetFile_In(in);
            crypto.SetFile_Out(out);
            veilbox::Run(crypto.Request(action));
            ::_exit(0);
        }
        EXPECT_GT(pid, 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status);
    }

    // After a killed run: leftover scratch files are reported by the next
    // run and never reused; then they are cleared for the checks.
    void CheckLeftovers(char action, const std::string& in)
    {
        if (!AnyScratchLeft()) return;
        std::map<std::string, std::string> before;
        for (const char* g : TMxCrypto::ScratchFiles)
            if (fs::exists(g)) before[g] = ReadAll(g);
        const std::string inBefore = fs::exists(in) ? ReadAll(in) : "";
        Run(action, in, "other-out");
        ExpectOutcome(veilbox::Outcome::ScratchPresent);
        EXPECT_FALSE(fs::exists("other-out"));
        if (fs::exists(in)) {
            EXPECT_EQ(ReadAll(in), inBefore);
        }
        for (const auto& [name, bytes] : before) EXPECT_EQ(ReadAll(name), bytes);
        TMxCrypto::RemoveScratchFiles();
    }

    void KillAtVariedPoints(char action)
    {
        // Three chunks a layer step: reports inside a step, between steps
        // and at the end.
        const std::string plain = RandomBytes((2 << 20) + 4099, 77);
        crypto.SetSecurity(true);
        const std::string enc = Encoded(plain, true, "master.enc");
        const std::string& original = action == 'c' ? plain : enc;

        // One undisturbed run counts the reports.
        WriteAll("in", original);
        int reports = 0;
        crypto.SetProgressHandler([&reports](std::uint64_t, std::uint64_t) {
            ++reports;
            return true;
        });
        Run(action, "in", "out");
        crypto.SetProgressHandler({});
        ASSERT_TRUE(result.Complete());
        ASSERT_GT(reports, 3);
        fs::remove("out");

        int inputKept = 0;
        int outputComplete = 0;
        int partials = 0;
        int killed = 0;
        const std::string older = "an older output";
        // Every report, the last one (everything written, nothing named)
        // included, and one past it: a run that ends by itself.
        for (int point = 0; point <= reports; ++point) {
            SCOPED_TRACE("killed at report " + std::to_string(point) + " of " + std::to_string(reports));
            WriteAll("in", original);
            WriteAll("out", older);
            killed += RunChild(action, "in", "out", point);
            CheckLeftovers(action, "in");
            // What a killed run may leave: its hidden temporary output.
            for (const auto& e : fs::directory_iterator(".")) {
                if (e.path().filename().string().rfind(".veilbox-partial-", 0) == 0) {
                    ++partials;
                    fs::remove(e.path());
                }
            }
            // Under its name, the output is the older file or the whole new
            // one; the input goes only once the new one is there.
            const bool kept = fs::exists("in") && ReadAll("in") == original;
            inputKept += kept;
            if (ReadAll("out") == older) {
                EXPECT_TRUE(kept) << "the input is gone and no output took its name";
            } else {
                if (action == 'c') {
                    Run('d', "out", "check");
                    ExpectComplete();
                    EXPECT_TRUE(ReadAll("check") == plain) << "encoded output does not decode to the input";
                    fs::remove("check");
                } else {
                    EXPECT_TRUE(ReadAll("out") == plain) << "decoded output incomplete";
                }
                ++outputComplete;
            }
            fs::remove("in");
            fs::remove("out");
        }
        EXPECT_EQ(killed, reports) << "each report but the one past the last killed its run";
        EXPECT_EQ(inputKept, reports);
        EXPECT_EQ(outputComplete, 1);
        std::cout << "[          ] " << reports << " reports; temporary outputs left " << partials << "\n";
    }
};

TEST_F(KilledRunTest, Encode) { KillAtVariedPoints('c'); }
TEST_F(KilledRunTest, Decode) { KillAtVariedPoints('d'); }

// A run among other runs and other users: one run per directory, planted
// links, private modes, files that are not regular, cancel and signals,
// progress, and promises that cannot be kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Information.h"
#include "PipelineSupport.h"

using namespace testsupport;
using pipelinetest::AnyScratchLeft;
using pipelinetest::EngineTest;
using pipelinetest::SetKeys;
namespace fs = std::filesystem;

namespace {

const std::string kPartialPrefix = ".veilbox-partial-";

// Hidden temporary outputs left in a directory.
std::vector<std::string> PartialsIn(const fs::path& dir)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kPartialPrefix, 0) == 0) found.push_back(name);
    }
    return found;
}

unsigned ModeOf(const std::string& name)
{
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

class SafetyTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        SetKeys(crypto);
        previousMask_ = ::umask(022);
    }
    void TearDown() override
    {
        ::umask(previousMask_);
        crypto.SetProgressHandler({});
        EngineTest::TearDown();
    }
    // Encodes plain into name with the current settings.
    std::string Encoded(const std::string& plain, bool enhanced, const std::string& name)
    {
        WriteAll("tmp.plain", plain);
        crypto.SetEhnanced(enhanced);
        crypto.SetProgressHandler({});
        Run('c', "tmp.plain", name);
        ExpectComplete();
        return ReadAll(name);
    }
    // Nothing of a run is left: no scratch file, no temporary output.
    void ExpectNoLeftovers()
    {
        EXPECT_FALSE(AnyScratchLeft());
        EXPECT_TRUE(PartialsIn(".").empty());
    }

    mode_t previousMask_ = 0;
};

// --- One run per directory -------------------------------------------------

// Two processes start a run in one directory at the same moment, many times
// over. Each either refuses or succeeds with an output that decodes to its
// own input; no input is ever gone without its complete output.
TEST_F(SafetyTest, TwoRunsInOneDirectory)
{
    const std::string plain[2] = {RandomBytes(3 << 20, 1), RandomBytes(3 << 20, 2)};
    const char* in[2] = {"in-a", "in-b"};
    const char* out[2] = {"out-a", "out-b"};
    int refused = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        pid_t pid[2];
        for (int k = 0; k < 2; ++k) {
            WriteAll(in[k], plain[k]);
            crypto.SetEhnanced(round % 2 == 1);
            pid[k] = ::fork();
            if (pid[k] == 0) {
                ::close(gate[1]);
                char c;
                (void)::read(gate[0], &c, 1);  // both start together
                bool quiet = true;
                platform::SetInformationHandler([&quiet](const std::string&) { quiet = false; });
                crypto.SetFile_In(in[k]);
                crypto.SetFile_Out(out[k]);
                crypto.Execute('c');
                ::_exit(quiet ? 0 : 1);
            }
        }
        ::close(gate[0]);
        ::close(gate[1]);  // end of file for both: go
        for (int k = 0; k < 2; ++k) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid[k], &status, 0), pid[k]);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 0) {
                ASSERT_FALSE(fs::exists(in[k]));
                Run('d', out[k], "check");
                ASSERT_TRUE(result.Complete()) << veilbox::Describe(result);
                EXPECT_TRUE(ReadAll("check") == plain[k]) << "run " << k << " wrote another file's data";
                fs::remove("check");
            } else {
                ++refused;
                EXPECT_TRUE(ReadAll(in[k]) == plain[k]);
                EXPECT_FALSE(fs::exists(out[k]));
                fs::remove(in[k]);
            }
        }
        ExpectNoLeftovers();
    }
    std::cout << "[          ] runs refused: " << refused << " of 24\n";
}

TEST_F(SafetyTest, SecondRunIsRefusedWhileTheFirstHoldsTheDirectory)
{
    const std::string plain = RandomBytes(2 << 20, 3);
    WriteAll("plain", plain);
    WriteAll("other", "another file");
    // The second engine starts from inside the first one's run.
    TMxCrypto second(nullptr);
    SetKeys(second);
    bool asked = false;
    crypto.SetProgressHandler([&](std::uint64_t done, std::uint64_t) {
        if (done > 0 && !asked) {
            asked = true;
            second.SetFile_In("other");
            second.SetFile_Out("other.out");
            const veilbox::RunResult refused = veilbox::Run(second.Request('c'));
            EXPECT_EQ(refused.outcome, veilbox::Outcome::Busy);
        }
        return true;
    });
    Run('c', "plain", "enc");
    EXPECT_TRUE(asked);
    ExpectComplete();
    EXPECT_EQ(ReadAll("other"), "another file");
    EXPECT_FALSE(fs::exists("other.out"));
    // The lock goes with the run.
    second.SetFile_In("other");
    second.SetFile_Out("other.out");
    EXPECT_TRUE(veilbox::Run(second.Request('c')).Complete());
    EXPECT_TRUE(fs::exists("other.out"));
}

// --- Planted links ---------------------------------------------------------

TEST_F(SafetyTest, PlantedLinksNeverLeadTheRunElsewhere)
{
    const std::string plain = RandomBytes(3 << 20, 4);
    WriteAll("victim", "the attacker's choice");
    for (bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced" : "normal");
        crypto.SetEhnanced(enhanced);

        // A link as File_Out before the run: refused.
        WriteAll("plain", plain);
        fs::create_symlink("victim", "out");
        Run('c', "plain", "out");
        ExpectOutcome(veilbox::Outcome::NotRegular, "out");
        EXPECT_EQ(result.kind, platform::EntryKind::SymbolicLink);
        fs::remove("out");

        // "Ghost2" planted while "Ghost1" is being written.
        crypto.SetProgressHandler([](std::uint64_t done, std::uint64_t) {
            if (done > 0 && !fs::exists(fs::symlink_status("Ghost2"))) fs::create_symlink("victim", "Ghost2");
            return true;
        });
        Run('c', "plain", "out");
        ExpectOutcome(veilbox::Outcome::IoFailed);
        EXPECT_TRUE(ReadAll("plain") == plain);
        EXPECT_FALSE(fs::exists(fs::symlink_status("out")));
        EXPECT_TRUE(fs::is_symlink("Ghost2")) << "not the run's to remove";
        fs::remove("Ghost2");
        EXPECT_FALSE(fs::exists("Ghost1"));

        // A link put as File_Out just before the output takes its name is
        // neither followed nor replaced: the run keeps its input.
        crypto.SetProgressHandler([](std::uint64_t done, std::uint64_t total) {
            if (done == total && !fs::is_symlink("out")) fs::create_symlink("victim", "out");
            return true;
        });
        Run('c', "plain", "out");
        ExpectOutcome(veilbox::Outcome::OutputNameTaken, "out");
        EXPECT_TRUE(fs::is_symlink("out"));
        EXPECT_TRUE(ReadAll("plain") == plain);
        crypto.SetProgressHandler({});
        fs::remove("out");
        EXPECT_EQ(ReadAll("victim"), "the attacker's choice");
        fs::remove("plain");
        ExpectNoLeftovers();
    }
}

// --- Private files stay private -------------------------------------------

TEST_F(SafetyTest, OutputsTakeTheInputModeAndScratchFilesAreOwnerOnly)
{
    for (unsigned mode : {0600u, 0640u, 0755u}) {
        for (bool enhanced : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (enhanced ? " enhanced" : " normal"));
            WriteAll("plain", RandomBytes(3 << 20, mode));
            ::chmod("plain", mode);
            crypto.SetEhnanced(enhanced);
            std::vector<std::string> seen;
            crypto.SetProgressHandler([&seen](std::uint64_t, std::uint64_t) {
                std::vector<std::string> names = PartialsIn(".");
                for (const char* g : TMxCrypto::ScratchFiles) names.push_back(g);
                for (const auto& n : names)
                    if (fs::exists(fs::symlink_status(n)) && ModeOf(n) != 0600)
                        seen.push_back(n + " is " + std::to_string(ModeOf(n)));
                return true;
            });
            Run('c', "plain", "enc");
            ASSERT_TRUE(result.Complete()) << veilbox::Describe(result);
            EXPECT_EQ(ModeOf("enc"), mode);
            Run('d', "enc", "dec");
            ASSERT_TRUE(result.Complete()) << veilbox::Describe(result);
            EXPECT_EQ(ModeOf("dec"), mode);
            EXPECT_EQ(seen, std::vector<std::string>{});
            fs::remove("dec");
        }
    }
}

// --- Regular files only ----------------------------------------------------

TEST_F(SafetyTest, FilesThatAreNotRegularAreRefused)
{
    const std::string plain = "plain bytes";
    WriteAll("plain", plain);
    const std::string enc = Encoded(RandomBytes(1000, 5), false, "enc");
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    fs::create_symlink("plain", "link");
    const bool device = ::mknod("nulldev", S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    if (!device) std::cout << "[          ] mknod failed (" << std::strerror(errno) << "): no device node\n";

    struct Case {
        const char* in;
        const char* out;
        veilbox::Role role;
        platform::EntryKind kind;
    };
    using veilbox::Role;
    using platform::EntryKind;
    std::vector<Case> cases = {
        {"fifo", "out", Role::Input, EntryKind::Fifo},
        {"link", "out", Role::Input, EntryKind::SymbolicLink},
        {"plain", "fifo", Role::Output, EntryKind::Fifo},
        {"enc", "fifo", Role::Output, EntryKind::Fifo},
    };
    if (device) {
        cases.push_back({"nulldev", "out", Role::Input, EntryKind::Device});
        cases.push_back({"plain", "nulldev", Role::Output, EntryKind::Device});
    }
    crypto.SetSecurity(true);
    crypto.SetBackup(true);
    crypto.SetBackupFileName("backup");
    for (const auto& c : cases) {
        for (char action : {'c', 'd'}) {
            SCOPED_TRACE(std::string(1, action) + " " + c.in + " -> " + c.out);
            Run(action, c.in, c.out);
            ExpectOutcome(veilbox::Outcome::NotRegular, c.role == Role::Input ? c.in : c.out);
            EXPECT_EQ(result.role, c.role);
            EXPECT_EQ(result.kind, c.kind);
            EXPECT_FALSE(fs::exists("out"));
            EXPECT_FALSE(fs::exists("backup"));
        }
    }
    EXPECT_EQ(ReadAll("plain"), plain);
    EXPECT_EQ(ReadAll("enc"), enc);
    EXPECT_TRUE(fs::is_fifo("fifo"));
    EXPECT_TRUE(fs::is_symlink("link"));
    if (device) {
        EXPECT_TRUE(fs::is_character_file("nulldev"));
    }
    ExpectNoLeftovers();

    // The probe calls every kind of non-regular file denied.
    for (const char* name : {"fifo", "link"}) EXPECT_EQ(crypto.ProbeFile(name), stDenied) << name;
    if (device) {
        EXPECT_EQ(crypto.ProbeFile("nulldev"), stDenied);
    }
}

// --- Progress and cancel ---------------------------------------------------

TEST_F(SafetyTest, ProgressCountsEveryLayerStepsSource)
{
    for (std::size_t size : {std::size_t{0}, std::size_t{9} << 20}) {
        for (bool enhanced : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (enhanced ? " enhanced" : " normal"));
            std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
            crypto.SetProgressHandler([&calls](std::uint64_t done, std::uint64_t total) {
                calls.emplace_back(done, total);
                return true;
            });
            // Each run from 0 to its total, never backwards, never more than
            // 4 MiB between two reports, and the whole at the end.
            auto expectRun = [&calls](std::uint64_t total) {
                ASSERT_GE(calls.size(), 2u);
                EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, total));
                EXPECT_EQ(calls.back(), std::make_pair(total, total));
                for (std::size_t k = 1; k < calls.size(); ++k) {
                    EXPECT_EQ(calls[k].second, total);
                    EXPECT_GE(calls[k].first, calls[k - 1].first);
                    EXPECT_LE(calls[k].first - calls[k - 1].first, std::uint64_t{4} << 20);
                }
                calls.clear();
            };
            WriteAll("plain", RandomBytes(size, 6));
            crypto.SetEhnanced(enhanced);
            Run('c', "plain", "enc");
            expectRun(enhanced ? 3 * size + 87 : 2 * size + 29);
            const std::uint64_t locked = size + (enhanced ? 87 : 58);
            Run('d', "enc", "dec");
            ASSERT_TRUE(result.Complete());
            expectRun(enhanced ? 3 * locked - 87 : 2 * locked - 29);
            fs::remove("dec");
        }
    }
}

TEST_F(SafetyTest, CancelKeepsEverythingAsItWas)
{
    // Three chunks a layer step, so that each fraction falls on its own report.
    const std::string plain = RandomBytes((2 << 20) + 4099, 7);
    // Fractions of the run at which to cancel; 1 is the report after the
    // last byte was written, before the output takes its name.
    const double points[] = {0.0, 0.2, 0.5, 0.9, 1.0};
    for (bool enhanced : {false, true}) {
        const std::string enc = Encoded(plain, enhanced, "enc");
        for (char action : {'c', 'd'}) {
            for (double point : points) {
                for (bool bySignalPath : {false, true}) {
                    SCOPED_TRACE(std::string(1, action) + (enhanced ? " enhanced at " : " normal at ") +
                                 std::to_string(point) + (bySignalPath ? " RequestCancel" : " handler"));
                    WriteAll("plain", plain);
                    WriteAll("out", "an older output");
                    crypto.SetEhnanced(enhanced);
                    int calls = 0;
                    crypto.SetProgressHandler([&](std::uint64_t done, std::uint64_t total) {
                        ++calls;
                        if (static_cast<double>(done) < point * static_cast<double>(total)) return true;
                        if (!bySignalPath) return false;
                        TMxCrypto::RequestCancel();
                        return true;
                    });
                    Run(action, action == 'c' ? "plain" : "enc", "out");
                    ExpectOutcome(veilbox::Outcome::Cancelled, action == 'c' ? "plain" : "enc");
                    EXPECT_TRUE(ReadAll("plain") == plain);
                    EXPECT_TRUE(ReadAll("enc") == enc);
                    EXPECT_EQ(ReadAll("out"), "an older output");
                    ExpectNoLeftovers();
                    if (point == 0.0) {
                        EXPECT_EQ(calls, 1) << "cancelled at the first report";
                    }
                }
            }
        }
    }
    // A cancel reaches only the runs under way: the next run goes through.
    crypto.SetProgressHandler({});
    Run('c', "plain", "out");
    ExpectComplete();
}

// A child process encodes or decodes a few MiB and receives SIGTERM at
// varied points of its run; its handler asks for a cancel, as the programs
// do. Whatever the point, the input and an older output are kept, or the
// run had already finished whole. A signal before the run reaches no run.
TEST_F(SafetyTest, SigtermCancelsTheRunCleanly)
{
    // Three chunks a layer step; the points reach past the last report.
    const std::string plain = RandomBytes((2 << 20) + 4099, 8);
    crypto.SetSecurity(true);
    for (bool enhanced : {false, true}) {
        const std::string enc = Encoded(plain, enhanced, "master");
        for (char action : {'c', 'd'}) {
            const std::string& original = action == 'c' ? plain : enc;
            int cancelled = 0;
            int finished = 0;
            for (int point = -1; point <= 13; point += 2) {
                SCOPED_TRACE(std::string(1, action) + (enhanced ? " enhanced" : " normal") + " at report " +
                             std::to_string(point));
                WriteAll("in", original);
                WriteAll("out", "an older output");
                const pid_t pid = ::fork();
                if (pid == 0) {
                    struct sigaction sa {};
                    sa.sa_handler = [](int) { TMxCrypto::RequestCancel(); };
                    ::sigaction(SIGTERM, &sa, nullptr);
                    int reports = 0;
                    crypto.SetProgressHandler([&reports, point](std::uint64_t, std::uint64_t) {
                        if (reports++ == point) ::kill(::getpid(), SIGTERM);
                        return true;
                    });
                    if (point < 0) ::kill(::getpid(), SIGTERM);  // before the run starts
                    crypto.SetFile_In("in");
                    crypto.SetFile_Out("out");
                    const veilbox::RunResult r = veilbox::Run(crypto.Request(action));
                    if (r.Complete()) ::_exit(0);
                    ::_exit(r.outcome == veilbox::Outcome::Cancelled ? 3 : 1);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status));
                if (WEXITSTATUS(status) == 3) {
                    ++cancelled;
                    EXPECT_TRUE(ReadAll("in") == original);
                    EXPECT_EQ(ReadAll("out"), "an older output");
                } else {
                    ASSERT_EQ(WEXITSTATUS(status), 0);
                    ++finished;
                    EXPECT_TRUE(point < 0 || point > 0) << "a signal at the first report cancels";
                    EXPECT_FALSE(fs::exists("in"));
                    if (action == 'd') {
                        EXPECT_TRUE(ReadAll("out") == plain);
                    }
                }
                ExpectNoLeftovers();
                fs::remove("in");
                fs::remove("out");
            }
            EXPECT_GT(cancelled, 0);
            std::cout << "[          ] " << action << (enhanced ? " enhanced" : " normal") << ": cancelled "
                      << cancelled << ", finished " << finished << "\n";
        }
    }
}

// --- Promises that cannot be kept ------------------------------------------

// As uid 65534 in a directory it may not write, the input cannot be
// deleted; root would delete it, so the run happens in a child that drops
// to that user.
TEST_F(SafetyTest, InputThatCannotBeDeletedIsSaidSo)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    const uid_t nobody = 65534;
    ::chmod(Dir().c_str(), 0755);
    fs::create_directory("shut");  // root's, 0755: the other user cannot remove entries
    fs::create_directory("work");
    ASSERT_EQ(::chown("work", nobody, nobody), 0);
    const std::string plain = RandomBytes(100000, 9);
    WriteAll("shut/plain", plain);
    ASSERT_EQ(::chown("shut/plain", nobody, nobody), 0);

    for (bool security : {false, true}) {
        SCOPED_TRACE(security ? "security" : "plain delete");
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::chdir("work") != 0) ::_exit(9);
            crypto.SetSecurity(security);
            crypto.SetFile_In("../shut/plain");
            crypto.SetFile_Out("enc");
            const veilbox::RunResult r = veilbox::Run(crypto.Request('c'));
            const bool said = r.outcome == veilbox::Outcome::Done && r.notices.size() == 1 &&
                              r.notices[0].kind == veilbox::Notice::Kind::InputNotDeleted &&
                              r.notices[0].cause.error == ioerr::AccessDenied && r.notices[0].wiped == security;
            ::_exit(said ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the notice names the input, its cause and the wipe";
        EXPECT_TRUE(fs::exists("work/enc"));
        EXPECT_TRUE(fs::exists("shut/plain"));
        if (!security) {
            EXPECT_TRUE(ReadAll("shut/plain") == plain);
        }
        fs::remove("work/enc");
    }
}

// The backup copy is written under a short temporary name, so a backup name
// as long as a name may be still works.
TEST_F(SafetyTest, BackupNameOfTheLongestLength)
{
    const std::string plain = RandomBytes(50000, 10);
    WriteAll("plain", plain);
    const std::string name(255, 'b');
    crypto.SetBackup(true);
    crypto.SetBackupDir("");
    crypto.SetBackupFileName(name);
    Run('c', "plain", "enc");
    ExpectComplete();
    EXPECT_TRUE(ReadAll(name) == plain);
    ExpectNoLeftovers();
}

}  // namespace

// --- The end of a run: the output's name, the input, a late cancel ---------

// What happens between the last byte written and the output taking its name
// decides the run: a rival file at the output's name, a change to the input
// or a cancel each keep the input, and only the first two keep what the
// rival or the user wrote.
TEST_F(SafetyTest, WhatHappensJustBeforeTheOutputTakesItsNameDecidesTheRun)
{
    const std::string plain = RandomBytes(40000, 12);
    struct Case {
        const char* what;
        bool replaceAgreed;  // "out" exists at the start and may be replaced
        std::function<void()> act;
        veilbox::Outcome outcome;
        bool inputChanged;   // the output was written, the changed input kept
        std::string input;   // the input afterwards
        std::string output;  // "out" afterwards; empty: the run's encoded file
    } cases[] = {
        {"a rival takes the free name", false, [] { WriteAll("out", "rival"); },
         veilbox::Outcome::OutputNameTaken, false, plain, "rival"},
        {"a rival replaces the agreed file", true,
         [] {
             WriteAll("rival", "rival");
             fs::rename("rival", "out");
         },
         veilbox::Outcome::OutputNameChanged, false, plain, "rival"},
        {"a rival replaces the agreed file, then another rival the first", true,
         [] {
             // The agreed file's identity must not pass to a later file.
             for (int i = 0; i < 2; ++i) {
                 WriteAll("rival", "rival");
                 fs::rename("rival", "out");
             }
         },
         veilbox::Outcome::OutputNameChanged, false, plain, "rival"},
        {"the input grows", false, [] { std::ofstream("plain", std::ios::app) << "more"; },
         veilbox::Outcome::Done, true, plain + "more", ""},
        {"a cancel arrives", false, [] { TMxCrypto::RequestCancel(); }, veilbox::Outcome::Cancelled, false, plain,
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll("plain", plain);
        if (c.replaceAgreed) WriteAll("out", "older");
        crypto.SetReplaceOutput(c.replaceAgreed);
        bool acted = false;
        crypto.SetProgressHandler([&](std::uint64_t done, std::uint64_t total) {
            if (done == total && !acted) c.act();
            acted = acted || done == total;
            return true;
        });
        Run('c', "plain", "out");
        if (c.inputChanged)
            ExpectNotice(veilbox::Notice::Kind::InputChanged);
        else
            ExpectOutcome(c.outcome);
        EXPECT_TRUE(ReadAll("plain") == c.input);
        if (std::string(c.output) == "none")
            EXPECT_FALSE(fs::exists("out"));
        else if (!c.output.empty())
            EXPECT_EQ(ReadAll("out"), c.output);
        else
            EXPECT_EQ(fs::file_size("out"), plain.size() + 58);
        ExpectNoLeftovers();
        fs::remove("out");
    }
}

// An existing output is replaced only when the caller agreed.
TEST_F(SafetyTest, AnExistingOutputIsReplacedOnlyWhenAgreed)
{
    const std::string plain = RandomBytes(3000, 13);
    WriteAll("plain", plain);
    WriteAll("out", "older");
    crypto.SetReplaceOutput(false);
    Run('c', "plain", "out");
    ExpectOutcome(veilbox::Outcome::OutputExists, "out");
    EXPECT_EQ(ReadAll("out"), "older");
    crypto.SetReplaceOutput(true);
    Run('c', "plain", "out");
    ExpectComplete();
    EXPECT_EQ(fs::file_size("out"), plain.size() + 58);
    EXPECT_FALSE(fs::exists("plain"));
}

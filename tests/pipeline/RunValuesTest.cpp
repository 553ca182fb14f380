// A run as a value: its own directory, its own cancel token, and the probe
// and the check that change nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "age/Age.h"
#include "platform/FileIO.h"
#include "engine/MxCripto.h"
#include "PipelineSupport.h"
#include "engine/Run.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;
using veilbox::Outcome;
namespace fs = std::filesystem;

// Exercises runs, probes and checks on a subdirectory "work" reached through an open descriptor,
// while the process itself stays in the parent directory. The fixture opens the descriptor, and
// its helper turns the component's settings into a request bound to it. The tests hand such
// requests to the engine's free functions, then compare the result and the files, seen from
// outside as "work/...". The descriptor is shared by every run of a test, so it must stay open
// until the last one returns.
class RunValuesTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        pipelinetest::SetKeys(crypto);
        fs::create_directory("work");
        dir_ = ::open("work", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A failure here skips the test body, but TearDown still runs; that is why dir_ starts at
        // -1 and is tested before the close.
        ASSERT_GE(dir_, 0);
    }
    void TearDown() override
    {
        if (dir_ >= 0) ::close(dir_);
        TempDirTest::TearDown();
    }
    // A request of the component's keys for a run in "work".
    veilbox::RunRequest Request(char action, const std::string& in, const std::string& out) const
    {
        // Keys and mode come from the component; the directory and both names are then set on the
        // copy, so the component's own file settings play no part.
        veilbox::RunRequest r = crypto.Request(action);
        r.directory = dir_;
        r.input = in;
        r.output = out;
        return r;
    }

    TMxCrypto crypto{nullptr};
    int dir_ = -1;
};

TEST_F(RunValuesTest, BareNamesScratchFilesAndTheLockAreTheRequestsDirectory)
{
    const std::string plain = RandomBytes(70000, 21);
    WriteAll("work/plain", plain);
    // A scratch name taken in the current directory does not concern a run
    // elsewhere; neither does a file of the input's name here.
    WriteAll("Ghost1", "the user's file");
    // Same name, different bytes: if the run resolved "plain" against the current directory, this
    // file would be consumed or the output would have the wrong size.
    WriteAll("plain", "another file of that name");

    veilbox::RunRequest request = Request('c', "plain", "plain.Crypto");
    // Set on this request only. The decode below is not told the mode and has to find it in the
    // file, which probedEnhanced confirms.
    request.enhanced = true;
    veilbox::RunResult r = veilbox::Run(request);
    ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
    EXPECT_FALSE(fs::exists("work/plain"));
    // Enhanced mode adds 87 bytes, so 70000 bytes of input give a file of 70087.
    EXPECT_EQ(fs::file_size("work/plain.Crypto"), plain.size() + 87);
    EXPECT_EQ(ReadAll("plain"), "another file of that name");
    EXPECT_EQ(ReadAll("Ghost1"), "the user's file");
    EXPECT_FALSE(fs::exists("plain.Crypto"));

    r = veilbox::Run(Request('d', "plain.Crypto", "plain"));
    ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
    EXPECT_TRUE(r.probedLocked && r.probedEnhanced);
    EXPECT_TRUE(ReadAll("work/plain") == plain);
    // The one entry is the decoded "plain": the encoded input is gone, and no scratch or temporary
    // file stayed behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("work"), fs::directory_iterator()), 1);

    // A scratch file in the run's directory, and another run holding it.
    WriteAll("work/Ghost2", "left over");
    r = veilbox::Run(Request('c', "plain", "plain.Crypto"));
    EXPECT_EQ(r.outcome, Outcome::ScratchPresent);
    // The result gives the bare name, relative to the run's directory, not "work/Ghost2".
    EXPECT_EQ(r.file, "Ghost2");
    // Removed first, so that the leftover cannot be what refuses the next run.
    fs::remove("work/Ghost2");
    {
        // The lock is taken by path and the run comes in by descriptor, yet both meet on the same
        // directory, even within one process. The inner scope matters: the lock must be gone
        // before the last run of this test, which has to complete.
        platform::TDirectoryLock other;
        ASSERT_TRUE(other.TryLock("work"));
        EXPECT_EQ(veilbox::Run(Request('c', "plain", "plain.Crypto")).outcome, Outcome::Busy);
    }
    EXPECT_TRUE(ReadAll("work/plain") == plain);
    EXPECT_TRUE(veilbox::Run(Request('c', "plain", "plain.Crypto")).Complete());
}

TEST_F(RunValuesTest, EachRunReadsItsOwnCancelToken)
{
    const std::string plain = RandomBytes(50000, 22);
    WriteAll("work/plain", plain);
    std::atomic<bool> token{true};
    veilbox::RunRequest request = Request('c', "plain", "out");
    // The request holds a pointer, so the token must outlive the run, and later changes to it are
    // seen by every run of this request.
    request.cancel = &token;
    int reports = 0;
    request.progress = [&reports](std::uint64_t, std::uint64_t) {
        ++reports;
        return true;
    };
    veilbox::RunResult r = veilbox::Run(request);
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    // The token was set before the start, so the run ends without calling the progress handler
    // even once.
    EXPECT_EQ(reports, 0) << "stopped at its first report";
    EXPECT_TRUE(ReadAll("work/plain") == plain);
    EXPECT_FALSE(fs::exists("work/out"));

    // Another run with its own token is not stopped by the first one's.
    veilbox::RunRequest second = Request('c', "plain", "out");
    std::atomic<bool> free{false};
    // The first token is still true here; completing shows that this run looks only at its own.
    second.cancel = &free;
    EXPECT_TRUE(veilbox::Run(second).Complete());

    // Set during the run, at report 3.
    r = veilbox::Run(Request('d', "out", "plain"));
    ASSERT_TRUE(r.Complete());
    // Without this reset the run would stop at once, as before, and never get to report 3.
    token = false;
    reports = 0;
    request.progress = [&](std::uint64_t, std::uint64_t) {
        // The handler goes on returning true, so only the token can stop the run.
        if (++reports == 3) token = true;
        return true;
    };
    request.output = "out";
    r = veilbox::Run(request);
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    EXPECT_TRUE(ReadAll("work/plain") == plain);
    EXPECT_FALSE(fs::exists("work/out"));
}

TEST_F(RunValuesTest, ACancelForTheRunsUnderWayReachesNoLaterRun)
{
    const std::string plain = RandomBytes(50000, 23);
    WriteAll("work/plain", plain);
    // Asked while no run is under way: dropped.
    TMxCrypto::RequestCancel();
    // A request to cancel that stayed pending would stop this run.
    veilbox::RunResult r = veilbox::Run(Request('c', "plain", "out"));
    ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);

    // Asked during a run: that run stops; the next one goes through.
    veilbox::RunRequest request = Request('d', "out", "plain");
    request.progress = [](std::uint64_t done, std::uint64_t) {
        // The report at 0 is let pass, so the cancel comes once bytes have been processed.
        if (done > 0) TMxCrypto::RequestCancel();
        return true;
    };
    r = veilbox::Run(request);
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    EXPECT_FALSE(fs::exists("work/plain"));
    // The same request is run again; with the handler still in place it would cancel itself a
    // second time.
    request.progress = {};
    EXPECT_TRUE(veilbox::Run(request).Complete());
    EXPECT_TRUE(ReadAll("work/plain") == plain);
}

TEST_F(RunValuesTest, ProbeChangesNothingAndTellsOwnerAndMode)
{
    WriteAll("work/plain", "some bytes to lock");
    crypto.SetOwner("Mira");
    veilbox::RunRequest request = crypto.Request('c');
    request.directory = dir_;
    request.input = "plain";
    request.output = "locked";
    request.enhanced = true;
    const veilbox::RunResult r = veilbox::Run(request);
    ASSERT_TRUE(r.Complete());
    EXPECT_TRUE(r.ownerWritten);
    // The owner written is longer than the one set: "Mira" is followed by "%" and more. The probe
    // below gives back "Mira" alone.
    EXPECT_EQ(r.owner.substr(0, 5), "Mira%");
    EXPECT_EQ(crypto.Owner(), "Mira") << "the request left the component alone";

    // With the component set to normal mode, the true in p.enhanced can only come from the file,
    // and a probe that leaked its finding into the component would show.
    crypto.SetEhnanced(false);
    veilbox::ProbeResult p = veilbox::Probe(dir_, "locked", "LOCKE");
    EXPECT_EQ(p.state, veilbox::FileStatus::Locked);
    EXPECT_TRUE(p.enhanced);
    EXPECT_TRUE(p.ownerReadable);
    EXPECT_EQ(p.owner, "Mira");
    EXPECT_FALSE(crypto.Ehnanced());
    // The same locked file counts as free when probed with another string, so the state depends on
    // the third argument too.
    EXPECT_EQ(veilbox::Probe(dir_, "locked", "VAULT").state, veilbox::FileStatus::Free);
    EXPECT_EQ(veilbox::Probe(dir_, "nothing", "LOCKE").state, veilbox::FileStatus::Missing);
    // AT_FDCWD looks in the current directory, where there is no "locked".
    EXPECT_EQ(veilbox::Probe(AT_FDCWD, "locked", "LOCKE").state, veilbox::FileStatus::Missing);
    // The component's probe keeps setting the mode.
    EXPECT_EQ(crypto.ProbeFile("work/locked"), stLocked);
    EXPECT_TRUE(crypto.Ehnanced());
}

// Check refuses what the run would refuse before any work, for the same
// reason and file, and changes nothing; what it lets pass, the run does.
TEST_F(RunValuesTest, CheckRefusesAsTheRunWouldAndTouchesNothing)
{
    const std::string plain = RandomBytes(70000, 24);
    const age::X25519Identity id = *age::X25519Identity::Generate();
    // Takes the request by value and returns the changed copy, so it can wrap any Request call.
    auto strong = [&](veilbox::RunRequest r) {
        r.format = veilbox::Format::Strong;
        r.strong.identities = {std::make_shared<age::X25519Identity>(id)};
        return r;
    };
    // Every entry of "work" with its bytes.
    auto snapshot = [] {
        // Maps each name to its bytes; a directory gets a fixed text, as it has no bytes to read.
        // Modes and times are not compared.
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator("work"))
            files[e.path().filename().string()] = e.is_regular_file() ? ReadAll(e.path()) : "(not a file)";
        return files;
    };
    struct Case {
        const char* what;
        std::function<void()> setUp;
        // A function, not a value: it is called once for Check and again for Run, so each gets a
        // fresh request.
        std::function<veilbox::RunRequest()> request;
        Outcome outcome;
        const char* file;  // the file the outcome names, as in the request
    };
    // Planted in every case, so a Check that cleared away old temporary outputs would be caught by
    // the snapshot.
    const std::string stale = ".veilbox-partial-999999999-abcdef";  // a writer that cannot exist
    const std::vector<Case> cases = {
        {"no such input", nullptr, [&] { return Request('c', "gone", "gone.Crypto"); }, Outcome::InputMissing, "gone"},
        {"the input is locked already",
         [&] { ASSERT_TRUE(veilbox::Run(Request('c', "plain", "plain.Crypto")).Complete()); },
         [&] { return Request('c', "plain.Crypto", "twice"); }, Outcome::InputLocked, "plain.Crypto"},
        {"an age file to lock again",
         [&] { ASSERT_TRUE(veilbox::Run(strong(Request('c', "plain", "plain.age"))).Complete()); },
         [&] { return strong(Request('c', "plain.age", "twice.age")); }, Outcome::InputLocked, "plain.age"},
        {"a file not locked to decode", nullptr, [&] { return Request('d', "plain", "out"); },
         Outcome::InputNotLocked, "plain"},
        {"the output exists",
         [&] { WriteAll("work/plain.age", "the user's"); },
         [&] {
             veilbox::RunRequest r = strong(Request('c', "plain", "plain.age"));
             // This refusal needs the flag off; a caller who agrees to replace gets the existing
             // file overwritten.
             r.replaceOutput = false;
             return r;
         },
         Outcome::OutputExists, "plain.age"},
        {"a directory as input", [] { fs::create_directory("work/adir"); },
         [&] { return strong(Request('c', "adir", "adir.age")); }, Outcome::NotRegular, "adir"},
        {"an input with another name", [] { fs::create_hard_link("work/plain", "work/other"); },
         [&] { return strong(Request('c', "plain", "plain.age")); }, Outcome::HasLinks, "plain"},
        {"a scratch file left over", [] { WriteAll("work/Ghost1", "left over"); },
         [&] { return Request('c', "plain", "plain.Crypto"); }, Outcome::ScratchPresent, "Ghost1"},
        {"nothing to refuse", nullptr, [&] { return strong(Request('c', "plain", "plain.age")); }, Outcome::Done,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the entries go. If "work" itself were deleted and made again, dir_ would still
        // refer to the old directory.
        for (const auto& e : fs::directory_iterator("work")) fs::remove_all(e.path());  // the run's directory stays
        WriteAll("work/plain", plain);
        WriteAll("work/" + stale, "half an output of a run that was killed");
        // Runs after "plain" is written, because two of the set-ups lock it and so use it up. A
        // failed ASSERT inside leaves only the lambda, and the case goes on.
        if (c.setUp) c.setUp();
        const auto before = snapshot();
        // Check goes before Run, since the run in the last case really does change the files.
        const veilbox::RunResult checked = veilbox::Check(c.request());
        EXPECT_EQ(checked.outcome, c.outcome) << veilbox::Describe(checked);
        EXPECT_TRUE(snapshot() == before) << "Check changed a file";
        const veilbox::RunResult run = veilbox::Run(c.request());
        EXPECT_EQ(run.outcome, c.outcome) << veilbox::Describe(run);
        // A run that is done has no refusal whose file and message could be compared.
        if (c.outcome == Outcome::Done) continue;
        EXPECT_EQ(checked.file, c.file);
        EXPECT_EQ(veilbox::Describe(checked), veilbox::Describe(run));
    }
}

TEST(ProposedNamesTest, OutputAndBackupNames)
{
    EXPECT_EQ(veilbox::ProposedOutputName("report.doc"), "report.doc.Crypto");
    EXPECT_EQ(veilbox::ProposedBackupName("report.doc"), "report.doc.Backup");
    EXPECT_EQ(veilbox::DecodedName("report.doc.Crypto"), "report.doc");
    // Nothing is left once the suffix is taken off, so the answer is empty, the same as for a name
    // without the suffix.
    EXPECT_EQ(veilbox::DecodedName(".Crypto"), "");
    EXPECT_EQ(veilbox::DecodedName("report.doc"), "");
}

}  // namespace

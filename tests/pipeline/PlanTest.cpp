// What a run is, decided from the user's choice: the format a decode
// follows, the keys, the passphrase rules and the proposed names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "age/Age.h"
#include "engine/MxCripto.h"
#include "PipelineSupport.h"
#include "engine/Plan.h"
#include "engine/Run.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;
using veilbox::Action;
using veilbox::Format;
namespace fs = std::filesystem;

std::string Text(const age::SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ProposedNameTest, OneRuleForEveryKindOfRun)
{
    const struct {
        Action action;
        Format format;
        const char* input;
        const char* proposed;
    } cases[] = {
        {Action::Encode, Format::Layers, "report.doc", "report.doc.Crypto"},
        {Action::Encode, Format::Strong, "report.doc", "report.doc.age"},
        {Action::Encode, Format::Strong, "report.doc.Crypto", "report.doc.Crypto.age"},
        // A decode drops the suffix its input has, whatever its format.
        {Action::Decode, Format::Strong, "report.doc.age", "report.doc"},
        {Action::Decode, Format::Layers, "report.doc.Crypto", "report.doc"},
        {Action::Decode, Format::Layers, "report.doc.age", "report.doc"},
        {Action::Decode, Format::Strong, "report.doc.Crypto", "report.doc"},
        {Action::Decode, Format::Layers, "report.doc", ""},
        {Action::Decode, Format::Strong, ".age", ""},
        {Action::Decode, Format::Layers, ".Crypto", ""},
        {Action::Upgrade, Format::Layers, "report.doc.Crypto", "report.doc.age"},
        {Action::Upgrade, Format::Layers, "report.doc", "report.doc.age"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(veilbox::ProposedName(c.action, c.format, c.input), c.proposed);
    }
}

class PlanTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        fs::create_directories("work/sub");
        dir_ = ::open("work", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_, 0);
    }
    void TearDown() override
    {
        if (dir_ >= 0) ::close(dir_);
        TempDirTest::TearDown();
    }
    veilbox::Choice Chosen(Action action, const std::string& input) const
    {
        veilbox::Choice c;
        c.action = action;
        c.directory = dir_;
        c.input = input;
        c.password1 = "alpha1";
        c.password2 = "bravo2";
        c.offset1 = "o1x9c4";
        c.offset2 = "Z2m8w3";
        return c;
    }
    int dir_ = -1;
};

// The keys are the component's, for the same passwords and offsets: its
// files and the plan's are one format. Long passwords and offsets are cut
// as the component cuts them; an empty offset is the build's default.
TEST_F(PlanTest, LayerKeysAreTheComponentsKeys)
{
    MessageRecorder rec;  // the component's setters tell what they cut
    const struct {
        const char *password1, *password2, *offset1, *offset2;
    } cases[] = {
        {"alpha1", "bravo2", "o1x9c4", "Z2m8w3"},
        {"far too long", "x", "an offset longer than twenty", "\xE9t\xE9"},
        {"abc", "defghi", "", ""},
        {"", "", "q", "7"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.offset1);
        TMxCrypto crypto(nullptr);
        pipelinetest::SetKeys(crypto, k.password1, k.password2, k.offset1, k.offset2);
        veilbox::Choice c = Chosen(Action::Encode, "plain");
        c.password1 = k.password1;
        c.password2 = k.password2;
        c.offset1 = k.offset1;
        c.offset2 = k.offset2;
        const veilbox::RunRequest r = veilbox::Plan(c);
        EXPECT_EQ(r.key1, crypto.Key1());
        EXPECT_EQ(r.key2, crypto.Key2());
        EXPECT_EQ(r.middleKey, crypto.MakeMiddleKey());
    }
}

// A decode follows its input: an age file makes a strong run with no layer
// keys, anything else a layered one; with no output named, the proposed one
// lies beside the input.
TEST_F(PlanTest, ADecodeFollowsItsInput)
{
    veilbox::RunRequest enc;
    enc.directory = dir_;
    enc.input = "sub/notes";
    enc.output = "sub/notes.age";
    enc.format = Format::Strong;
    enc.strong.workFactor = 8;
    enc.strong.passphrase = age::SecretFrom("a passphrase");
    WriteAll("work/sub/notes", "some notes");
    ASSERT_TRUE(veilbox::Run(enc).Succeeded());
    WriteAll("work/sub/layered.Crypto", "LOCKED and more than a head");

    const veilbox::RunRequest strongPlan = veilbox::Plan(Chosen(Action::Decode, "sub/notes.age"));
    veilbox::RunRequest r = strongPlan;
    EXPECT_EQ(r.format, Format::Strong);
    EXPECT_EQ(r.output, "sub/notes");
    EXPECT_TRUE(r.key1.empty() && r.key2.empty() && r.middleKey.empty());

    r = veilbox::Plan(Chosen(Action::Decode, "sub/layered.Crypto"));
    EXPECT_EQ(r.format, Format::Layers);
    EXPECT_EQ(r.output, "sub/layered");
    EXPECT_FALSE(r.key1.empty());

    // A format found by an earlier plan is not looked for again.
    EXPECT_EQ(veilbox::Plan(Chosen(Action::Decode, "sub/layered.Crypto"), &strongPlan).format, Format::Strong);

    // A named output is kept as it is, an empty one too.
    veilbox::Choice named = Chosen(Action::Decode, "sub/layered.Crypto");
    named.output = "";
    EXPECT_EQ(veilbox::Plan(named).output, "");
}

// The passphrase rules: a strong run takes only the passphrase and keys
// given, never the layer keys, and one given none is refused with nothing
// written (the input as it was, an encode's or a decode's, a file's or a
// folder's). An upgrade keeps its layer keys for the layers and takes for
// its age file only the passphrase given.
TEST_F(PlanTest, PassphraseRules)
{
    veilbox::Choice c = Chosen(Action::Encode, "plain");
    c.format = Format::Strong;
    veilbox::RunRequest r = veilbox::Plan(c);
    EXPECT_TRUE(r.strong.passphrase.empty());
    EXPECT_TRUE(r.key1.empty() && r.key2.empty());

    WriteAll("work/plain", "plain bytes");
    fs::create_directory("work/folder");
    WriteAll("work/folder/inside", "inside");
    veilbox::Choice locked = c;
    locked.strong.passphrase = age::SecretFrom("typed");
    locked.strong.workFactor = 2;
    locked.input = "plain";
    locked.output = "locked.age";
    ASSERT_TRUE(veilbox::Run(veilbox::Plan(locked)).Complete());
    WriteAll("work/plain", "plain bytes");
    const std::string lockedBytes = ReadAll("work/locked.age");
    const struct {
        Action action;
        const char* input;
    } unkeyed[] = {{Action::Encode, "plain"}, {Action::Encode, "folder"}, {Action::Decode, "locked.age"}};
    for (const auto& u : unkeyed) {
        SCOPED_TRACE(u.input);
        veilbox::Choice none = Chosen(u.action, u.input);
        none.format = Format::Strong;
        const veilbox::RunResult refused = veilbox::Run(veilbox::Plan(none));
        EXPECT_EQ(refused.outcome, veilbox::Outcome::NoKey);
        EXPECT_EQ(ReadAll("work/plain"), "plain bytes");
        EXPECT_EQ(ReadAll("work/folder/inside"), "inside");
        EXPECT_TRUE(ReadAll("work/locked.age") == lockedBytes);
        EXPECT_EQ(std::distance(fs::directory_iterator("work"), fs::directory_iterator()), 4);
    }

    c.strong.passphrase = age::SecretFrom("typed");
    r = veilbox::Plan(c);
    EXPECT_EQ(Text(r.strong.passphrase), "typed");

    c.strong.passphrase.clear();
    c.strong.recipients.push_back(std::make_shared<age::X25519Recipient>(age::X25519Identity::Generate()->Recipient()));
    r = veilbox::Plan(c);
    EXPECT_TRUE(r.strong.passphrase.empty());
    EXPECT_EQ(r.strong.recipients.size(), 1u);

    const veilbox::RunRequest layered = veilbox::Plan(Chosen(Action::Encode, "plain"));
    veilbox::Choice up = Chosen(Action::Upgrade, "old.Crypto");
    r = veilbox::Plan(up);
    EXPECT_EQ(r.key1, layered.key1);
    EXPECT_EQ(r.key2, layered.key2);
    EXPECT_TRUE(r.strong.passphrase.empty());
    EXPECT_EQ(r.output, "old.age");
}

}  // namespace

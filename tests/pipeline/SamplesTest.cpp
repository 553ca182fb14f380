// The committed sample files against their MANIFEST: probe state, mode,
// owner and decode result (a message's first line) of each, and, for the good samples with a
// 20-character owner, that today's writer still produces the same bytes;
// an upgrade of each ends as its decode does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "age/Age.h"
#include "PipelineSupport.h"

using namespace testsupport;
using pipelinetest::AnyScratchLeft;
using pipelinetest::EngineTest;
namespace fs = std::filesystem;

namespace {

// The build defines the macro. Manifest names resolve against this directory, while plain names
// such as "in" and "out" resolve against the working directory.
const fs::path kSamples = VEILBOX_SAMPLES_DIR;

// ReadManifest fills these by position, so the order here must match the manifest's columns. Since
// each is a string, a swap would still compile.
struct Row {
    std::string file, signature, p1, o1, p2, o2, probe, enhanced, owner, decode, reencode;
};

std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream ss(line);
    // Empty fields between tabs are kept, but an empty last one is lost: "a\t\tb" gives three
    // fields and "a\tb\t" only two. The last column therefore needs some text, such as "-".
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    return fields;
}

std::vector<Row> ReadManifest()
{
    std::vector<Row> rows;
    // If the file does not open, the loop never runs and the result is empty; the test turns that
    // into a failure.
    std::ifstream in(kSamples / "MANIFEST");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto f = SplitTabs(line);
        // The indexing below needs all 11 fields. A bad line is recorded as a failure and skipped,
        // so the remaining rows are still checked.
        if (f.size() != 11) {
            ADD_FAILURE() << "bad manifest line: " << line;
            continue;
        }
        rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10]});
    }
    return rows;
}

FileState StateOf(const std::string& name)
{
    if (name == "free") return stFree;
    if (name == "locked") return stLocked;
    if (name == "denied") return stDenied;
    // Any other word means missing, so a misspelt state in the manifest is compared as stMissing.
    return stMissing;
}

class SamplesTest : public EngineTest {
protected:
    // One crypto object serves all rows, so all five values are set again for each; none may carry
    // over from the row before.
    void Configure(const Row& r)
    {
        crypto.SetSignature(r.signature);
        crypto.SetOffSet1(r.o1);
        crypto.SetOffSet2(r.o2);
        crypto.SetPassword1(r.p1);
        crypto.SetPassword2(r.p2);
    }
};

}  // namespace

TEST_F(SamplesTest, EverySampleAsTheManifestSays)
{
    const auto rows = ReadManifest();
    ASSERT_FALSE(rows.empty()) << "no manifest at " << kSamples;
    // One identity does for all rows: each upgrade locks to it and the decode that follows opens
    // with it.
    const auto id = age::X25519Identity::Generate();
    ASSERT_TRUE(id);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file + " under " + r.signature);
        const std::string sample = ReadAll(kSamples / r.file);
        ASSERT_TRUE(fs::exists(kSamples / r.file));
        // A copy is used because a completed run deletes its input.
        WriteAll("in", sample);
        Configure(r);

        // Probe, from both settings of Ehnanced: "-" means left alone.
        for (bool before : {false, true}) {
            crypto.SetEhnanced(before);
            EXPECT_EQ(crypto.ProbeFile("in"), StateOf(r.probe));
            // Both starting values are needed: with false alone, a probe that clears the setting
            // would look like one that leaves it alone.
            EXPECT_EQ(crypto.Ehnanced(), r.enhanced == "-" ? before : r.enhanced == "1");
        }

        // Owner: "=name", "!" for a read error, "-" not looked at.
        if (r.owner[0] == '=') {
            // The catch turns an exception into a failure of this row instead of ending the loop.
            try {
                EXPECT_EQ(crypto.ReadOwner("in"), r.owner.substr(1));
            } catch (const EInOutError& e) {
                ADD_FAILURE() << "owner not readable: " << e.what();
            }
        } else if (r.owner == "!") {
            EXPECT_THROW(crypto.ReadOwner("in"), EInOutError);
        }

        // Decode: "ok:<plain file>", "prefix:<plain file>:<bytes>" or "fail:<outcome>".
        // Then an upgrade, which strips the layers in memory into an age
        // file: the same outcome, and the same plain bytes inside.
        for (const bool upgrade : {false, true}) {
            SCOPED_TRACE(upgrade ? "upgrade" : "decode");
            // Written afresh because the decode pass may have used up the copy.
            WriteAll("in", sample);
            // Reset so that neither pass relies on the value the probe left behind.
            crypto.SetEhnanced(false);
            if (upgrade) {
                veilbox::RunRequest up = crypto.Request('d');
                up.action = veilbox::Action::Upgrade;
                up.input = "in";
                up.output = "in.age";
                up.strong.identities = {std::make_shared<age::X25519Identity>(*id)};
                result = veilbox::Run(up);
            } else {
                Run('d', "in", "out");
            }
            EXPECT_FALSE(AnyScratchLeft());
            if (r.decode.rfind("fail:", 0) == 0) {
                const std::map<std::string, veilbox::Outcome> outcomes = {
                    {"InputNotLocked", veilbox::Outcome::InputNotLocked},
                    {"WrongKey", veilbox::Outcome::WrongKey},
                    {"InputDenied", veilbox::Outcome::InputDenied},
                    {"Damaged", veilbox::Outcome::Damaged},
                };
                // "fail:WrongKey" without its first five characters gives "WrongKey". An outcome
                // not in the map ends the test.
                const auto expected = outcomes.find(r.decode.substr(5));
                ASSERT_NE(expected, outcomes.end()) << r.decode;
                ExpectOutcome(expected->second, "in");
                EXPECT_EQ(ReadAll("in"), sample);
                EXPECT_FALSE(fs::exists("out"));
                EXPECT_FALSE(fs::exists("in.age"));
            } else {
                ExpectComplete();
                EXPECT_FALSE(fs::exists("in"));
                if (upgrade) {
                    // Opening the upgraded file into "out" lets the comparison below serve both
                    // passes.
                    veilbox::RunRequest open;
                    open.action = veilbox::Action::Decode;
                    open.input = "in.age";
                    open.output = "out";
                    open.strong.identities = {std::make_shared<age::X25519Identity>(*id)};
                    ASSERT_TRUE(veilbox::Run(open).Complete());
                }
                std::string expected;
                if (r.decode.rfind("ok:", 0) == 0) {
                    expected = ReadAll(kSamples / r.decode.substr(3));
                } else {
                    const auto colon = r.decode.rfind(':');
                    // For "prefix:a.txt:100" the last colon is at 12, so substr(7, 5) gives
                    // "a.txt" and its first 100 bytes are expected. Searching from the end allows
                    // colons in the file name.
                    expected = ReadAll(kSamples / r.decode.substr(7, colon - 7)).substr(0, std::stoul(r.decode.substr(colon + 1)));
                }
                EXPECT_TRUE(ReadAll("out") == expected) << "decoded bytes differ";
            }
            std::error_code ec;
            fs::remove("in", ec);
            fs::remove("out", ec);
        }

        // The writer of today gives the very same bytes.
        if (r.reencode != "-") {
            // A row with a re-encode file needs an owner in the "=name" form, since the first
            // character is dropped below.
            WriteAll("plain", ReadAll(kSamples / r.reencode));
            crypto.SetOwner(r.owner.substr(1));
            crypto.SetEhnanced(r.enhanced == "1");
            Run('c', "plain", "again");
            ExpectComplete();
            EXPECT_TRUE(ReadAll("again") == sample) << "the writer no longer produces this sample";
            fs::remove("again");
        }
    }
}

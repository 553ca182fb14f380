#pragma once
// Shared by the pipeline tests: a fixture with an engine, its last run's
// result and a recorder of the setters' messages in a fresh current
// directory, and small checks on the scratch files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/MxCripto.h"
#include "engine/Run.h"
#include "tests/support/TestSupport.h"

namespace pipelinetest {

namespace fs = std::filesystem;

inline bool AnyScratchLeft()
{
    for (const char* name : TMxCrypto::ScratchFiles) {
        std::error_code ec;
        if (fs::symlink_status(name, ec).type() != fs::file_type::not_found) return true;
    }
    return false;
}

// Keys that differ from the defaults, so no test passes by accident on them.
inline void SetKeys(TMxCrypto& c, const std::string& p1 = "alpha1", const std::string& p2 = "bravo2",
                    const std::string& o1 = "o1x9c4", const std::string& o2 = "Z2m8w3")
{
    c.SetOffSet1(o1);
    c.SetOffSet2(o2);
    c.SetPassword1(p1);
    c.SetPassword2(p2);
}

class EngineTest : public testsupport::TempDirTest {
protected:
    // The setters' messages.
    testsupport::MessageRecorder rec;
    TMxCrypto crypto{nullptr};
    // What the last run did.
    veilbox::RunResult result;

    // A run of the component's settings, as Execute makes it, keeping the
    // result instead of showing it.
    void Run(char action, const std::string& in, const std::string& out)
    {
        crypto.SetFile_In(in);
        crypto.SetFile_Out(out);
        result = veilbox::Run(crypto.Request(action));
        crypto.Absorb(result);
    }
    // The last run wrote its output, deleted its input and made its backup.
    void ExpectComplete() const
    {
        EXPECT_EQ(result.outcome, veilbox::Outcome::Done) << veilbox::Describe(result);
        EXPECT_TRUE(result.notices.empty()) << veilbox::Describe(result);
    }
    // The last run ended with outcome, about file when given.
    void ExpectOutcome(veilbox::Outcome outcome, const std::string& file = {}) const
    {
        EXPECT_EQ(result.outcome, outcome) << veilbox::Describe(result);
        if (!file.empty()) {
            EXPECT_EQ(result.file, file);
        }
    }
    // The last run wrote its output but kept a promise only as notice says.
    void ExpectNotice(veilbox::Notice::Kind kind) const
    {
        EXPECT_EQ(result.outcome, veilbox::Outcome::Done) << veilbox::Describe(result);
        ASSERT_EQ(result.notices.size(), 1u) << veilbox::Describe(result);
        EXPECT_EQ(result.notices[0].kind, kind) << veilbox::Describe(result);
    }
};

}  // namespace pipelinetest

#pragma once
// Shared by the pipeline tests: a fixture with an engine and a message
// recorder in a fresh current directory, and small checks on the scratch
// files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MxCripto.h"
#include "TestSupport.h"

namespace pipelinetest {

// The message of any failure inside a decode's layer work.
inline const char* const kInternal = "Possible Internal problem, contact Tolvane!";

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
    testsupport::MessageRecorder rec;
    TMxCrypto crypto{nullptr};

    void Run(char action, const std::string& in, const std::string& out)
    {
        rec.messages.clear();
        crypto.SetFile_In(in);
        crypto.SetFile_Out(out);
        crypto.Execute(action);
    }
    // The messages of the last run, one expected text.
    void ExpectOnly(const std::string& text) const
    {
        EXPECT_EQ(rec.messages, std::vector<std::string>{text});
    }
    // One message of the last run, beginning with start and holding part.
    void ExpectOneMessageStartingWith(const std::string& start, const std::string& part = {}) const
    {
        ASSERT_EQ(rec.messages.size(), 1u);
        EXPECT_EQ(rec.messages[0].compare(0, start.size(), start), 0) << rec.messages[0];
        EXPECT_NE(rec.messages[0].find(part), std::string::npos) << rec.messages[0];
    }
    // One message of the last run: its first line as given, and detail (the
    // file and the cause that a failure names) somewhere after it.
    void ExpectFirstLine(const std::string& first, const std::string& detail = {}) const
    {
        ASSERT_EQ(rec.messages.size(), 1u);
        const std::string& m = rec.messages[0];
        EXPECT_EQ(m.substr(0, m.find('\n')), first);
        EXPECT_NE(m.find(detail, first.size()), std::string::npos) << m;
    }
};

}  // namespace pipelinetest

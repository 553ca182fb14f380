// Execute writes, layer by layer, exactly the bytes the byte-by-byte loop
// gives, for body sizes on every boundary a layer step may cut at, in both
// modes, and reads such a file back to the plain bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/PinnedLayers.h"
#include "PipelineSupport.h"

using namespace testsupport;
using pipelinetest::AnyScratchLeft;
using pipelinetest::EngineTest;
using pipelinetest::SetKeys;
namespace fs = std::filesystem;

namespace {
class PinnedBytesTest : public EngineTest {};
}  // namespace

TEST_F(PinnedBytesTest, LockedBytesForEveryBoundarySizeInBothModes)
{
    using namespace pinned;
    SetKeys(crypto);
    crypto.SetOwner(kOwner);
    crypto.SetSignature(kSignature);
    for (std::size_t size : kBoundarySizes) {
        const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size) + 3);
        for (bool enhanced : {false, true}) {
            SCOPED_TRACE("size " + std::to_string(size) + (enhanced ? " enhanced" : " normal"));
            const std::string expected =
                ExpectedFile(plain, {crypto.Key1(), crypto.Key2(), crypto.MakeMiddleKey()}, enhanced);

            WriteAll("plain", plain);
            crypto.SetEhnanced(enhanced);
            Run('c', "plain", "locked");
            ASSERT_TRUE(result.Complete()) << veilbox::Describe(result);
            EXPECT_FALSE(fs::exists("plain"));
            const std::string locked = ReadAll("locked");
            ASSERT_EQ(locked.size(), expected.size());
            EXPECT_TRUE(locked == expected)
                << "differs from the byte loop at byte " << FirstDifference(locked, expected);

            // The decode reads the mode from the file.
            crypto.SetEhnanced(!enhanced);
            Run('d', "locked", "back");
            ASSERT_TRUE(result.Complete()) << veilbox::Describe(result);
            EXPECT_EQ(crypto.Ehnanced(), enhanced);
            const std::string back = ReadAll("back");
            EXPECT_TRUE(back == plain) << "round trip differs at byte " << FirstDifference(back, plain);
            EXPECT_FALSE(fs::exists("locked"));
            EXPECT_FALSE(AnyScratchLeft());
            fs::remove("back");
        }
    }
}

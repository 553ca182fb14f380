// Writing and stripping one keyed layer: header bytes, owner field, body
// transform against the plain byte loop, and the failure paths.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/MxCripto.h"
#include "engine/layered/Keystream.h"
#include "tests/support/ReferenceKeystream.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using layered::TKeystream;
namespace fs = std::filesystem;

namespace {

const std::string kKey = "\x11\x00\xFE\x42\x07\x99";  // 6 bytes, one of them 0

std::string Key() { return std::string(kKey.data(), 6); }

// The string is a copy, so it is transformed in place and the caller's plain bytes stay as they
// are. The two check bytes of the key are the starting states of the byte loop; the last argument,
// false, picks the encoding direction.
std::string ExpectedBody(std::string plain, const std::string& key)
{
    auto* p = reinterpret_cast<std::uint8_t*>(plain.data());
    reference::Transform(p, plain.size(), TMxCrypto::KeyCheckA(key), TMxCrypto::KeyCheckB(key), false);
    return plain;
}

class LayerTest : public TempDirTest {
protected:
    MessageRecorder rec;
    TMxCrypto crypto{nullptr};
};

}  // namespace

// Layout checked here: signature at 0 to 4, mode marker at 5, owner field at 6 to 26, the two key
// check bytes at 27 and 28, body from 29. With "hello" the layer has 29 + 5 = 34 bytes.
TEST_F(LayerTest, HeaderBytes)
{
    WriteAll("plain", "hello");
    crypto.SetOwner("Ann");
    crypto.SetSignature("ABCDE");
    const std::string key = Key();
    // The second round starts with an owner that the first one has already padded to 21
    // characters, so the same checks also cover a name that needs no more padding.
    for (bool enhanced : {false, true}) {
        crypto.SetEhnanced(enhanced);
        crypto.EncodeLayer("plain", "layer", key);
        const std::string layer = ReadAll("layer");
        ASSERT_EQ(layer.size(), 29u + 5u);
        EXPECT_EQ(layer.substr(0, 5), "ABCDE");
        EXPECT_EQ(layer[5], enhanced ? 'N' : 'D');
        EXPECT_EQ(layer.substr(6, 4), "Ann%");
        EXPECT_EQ(layer.substr(6, 21), crypto.Owner());  // the padded name is the field
        EXPECT_EQ(static_cast<std::uint8_t>(layer[27]), TMxCrypto::KeyCheckA(key));
        EXPECT_EQ(static_cast<std::uint8_t>(layer[28]), TMxCrypto::KeyCheckB(key));
        EXPECT_EQ(layer.substr(29), ExpectedBody("hello", key));
    }
    EXPECT_TRUE(rec.messages.empty());
}

TEST_F(LayerTest, OwnerFieldForms)
{
    WriteAll("plain", "");
    // The field has 21 bytes: the name, a '%' as end mark, then filler. 19 characters and '%'
    // leave one filler byte; 20 characters are followed by a 0 byte instead of '%' and leave no
    // filler; a '%' inside the name is stored as it is.
    struct Case {
        std::string owner;
        std::string fieldStart;  // the fixed part; the rest is filler
    } cases[] = {
        {"", "%"},
        {std::string(19, 'n'), std::string(19, 'n') + "%"},
        {std::string(20, 'n'), std::string(20, 'n') + std::string(1, '\0')},
        {"a%b", "a%b%"},
    };
    for (const auto& c : cases) {
        crypto.SetOwner(c.owner);
        crypto.EncodeLayer("plain", "layer", "");
        const std::string field = ReadAll("layer").substr(6, 21);
        ASSERT_EQ(field.size(), 21u);
        EXPECT_EQ(field.substr(0, c.fieldStart.size()), c.fieldStart) << c.owner;
        // Filler has no expected value, so the one rule checked is that no byte is 255. For the
        // 20-character name the loop starts at 21 and does not run.
        for (std::size_t i = c.fieldStart.size(); i < field.size(); ++i)
            EXPECT_NE(static_cast<std::uint8_t>(field[i]), 255) << "filler byte 255 at " << i;
        if (c.owner.size() == 20) {
            EXPECT_EQ(crypto.Owner(), c.owner) << "a 20-character name is not padded";
        } else {
            EXPECT_EQ(crypto.Owner(), field) << "a shorter name is padded in place";
        }
    }
}

TEST_F(LayerTest, PaddedOwnerIsReusedAsItStands)
{
    WriteAll("plain", "x");
    crypto.SetOwner("Bo");
    crypto.EncodeLayer("plain", "one", "");
    // Padding changed the property itself: it now has 21 characters, one more than SetOwner
    // accepts. The second encoding has to take it whole, since cutting or padding it anew would
    // change the field.
    const std::string padded = crypto.Owner();
    ASSERT_EQ(padded.size(), 21u);
    crypto.EncodeLayer("plain", "two", "");
    EXPECT_EQ(ReadAll("one").substr(6, 21), ReadAll("two").substr(6, 21));
    EXPECT_EQ(crypto.Owner(), padded);
}

TEST_F(LayerTest, RoundTripAcrossBlockBoundaries)
{
    const std::string key = Key();
    // The sizes lie just below, on and above one 30000-byte block, on two blocks, and at 95123 = 3
    // * 30000 + 5123 for a partial last block; 0 gives a header without a body.
    for (std::size_t size : {0u, 1u, 2u, 29999u, 30000u, 30001u, 60000u, 95123u}) {
        const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size));
        WriteAll("plain", plain);
        crypto.EncodeLayer("plain", "layer", key);
        const std::string layer = ReadAll("layer");
        ASSERT_EQ(layer.size(), size + 29) << size;
        // Comparing inside EXPECT_TRUE keeps a failure from printing tens of thousands of raw
        // bytes.
        EXPECT_TRUE(layer.substr(29) == ExpectedBody(plain, key)) << "body differs from the byte loop, size " << size;
        EXPECT_EQ(crypto.DecodeLayer("layer", "back", key), lrDone);
        EXPECT_TRUE(ReadAll("back") == plain) << "round trip differs, size " << size;
        EXPECT_TRUE(ReadAll("plain") == plain) << "source changed";
    }
}

TEST_F(LayerTest, EnhancedChangesOnlyTheMarker)
{
    WriteAll("plain", RandomBytes(40000, 1));
    crypto.SetOwner(std::string(20, 'o'));  // fixed field, no filler
    crypto.EncodeLayer("plain", "normal", Key());
    crypto.SetEhnanced(true);
    crypto.EncodeLayer("plain", "enhanced", Key());
    std::string a = ReadAll("normal");
    std::string b = ReadAll("enhanced");
    EXPECT_EQ(a[5], 'D');
    EXPECT_EQ(b[5], 'N');
    a[5] = b[5] = 0;
    EXPECT_TRUE(a == b);
}

TEST_F(LayerTest, DecodeIgnoresSignatureAndAcceptsEmptyKey)
{
    WriteAll("plain", "abc");
    crypto.EncodeLayer("plain", "layer", "");
    const std::string layer = ReadAll("layer");
    // Without key bytes both check sums are 0. These are ordinary starting states and do not
    // switch the transform off: FirstBytesKnownAnswer shows zero bytes changing under them.
    EXPECT_EQ(layer[27], 0);
    EXPECT_EQ(layer[28], 0);
    // This changes the engine's setting; the file still carries the earlier signature, so decoding
    // must not compare the two.
    crypto.SetSignature("OTHER");
    EXPECT_EQ(crypto.DecodeLayer("layer", "back", ""), lrDone);
    EXPECT_EQ(ReadAll("back"), "abc");
}

TEST_F(LayerTest, WrongKeyLeavesExistingTargetAlone)
{
    WriteAll("plain", RandomBytes(1000, 2));
    crypto.EncodeLayer("plain", "layer", Key());
    WriteAll("target", "precious");
    std::string wrong = Key();
    // The first key byte has weight 1 in KeyCheckA, so adding 1 moves that check byte by exactly 1
    // and it cannot match the stored one by chance.
    wrong[0] = static_cast<char>(wrong[0] + 1);
    EXPECT_EQ(crypto.DecodeLayer("layer", "target", wrong), lrBadKey);
    EXPECT_EQ(ReadAll("target"), "precious");
    // The mismatch must not reach the target: an existing file keeps its content, and a new name
    // is not left behind as an empty file.
    EXPECT_EQ(crypto.DecodeLayer("layer", "fresh", wrong), lrBadKey);
    EXPECT_FALSE(fs::exists("fresh"));
    EXPECT_TRUE(rec.messages.empty());
}

TEST_F(LayerTest, ShortSourceRaisesBeforeTargetIsCreated)
{
    // 28 is the largest size still too short for the 29-byte header; 6 ends just before the owner
    // field.
    for (std::size_t size : {0u, 6u, 28u}) {
        WriteAll("short", std::string(size, 'L'));
        try {
            crypto.DecodeLayer("short", "target", "");
            ADD_FAILURE() << "no error for " << size << " bytes";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, 100);
            EXPECT_STREQ(e.what(), "Read beyond end of file");
        }
        EXPECT_FALSE(fs::exists("target"));
        fs::remove("short");  // possible only once the source was closed
    }
}

TEST_F(LayerTest, ReadOnlyOrMissingSourceRaisesAtTheOpen)
{
    WriteAll("plain", "data");
    crypto.EncodeLayer("plain", "layer", Key());
    MakeReadOnly("plain");
    MakeReadOnly("layer");
    WriteAll("target", "keep");
    // A source without write permission is refused with 5 in both directions, although encoding
    // leaves its source unchanged; a missing one gives 2. In each case the failure must leave the
    // old target as it was.
    struct Case {
        const char* source;
        bool decode;
        int code;
    } cases[] = {{"plain", false, 5}, {"layer", true, 5}, {"missing", false, 2}, {"missing", true, 2}};
    for (const auto& c : cases) {
        try {
            if (c.decode)
                crypto.DecodeLayer(c.source, "target", Key());
            else
                crypto.EncodeLayer(c.source, "target", Key());
            ADD_FAILURE() << "no error for " << c.source;
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, c.code) << c.source;
        }
        EXPECT_EQ(ReadAll("target"), "keep") << c.source;
    }
}

// A layer replaces only a regular file: a device never keeps what is
// written to it.
TEST_F(LayerTest, DeviceTargetIsRefused)
{
    WriteAll("plain", RandomBytes(70000, 3));
    try {
        crypto.EncodeLayer("plain", "/dev/full", Key());
        FAIL() << "a device was written as a layer target";
    } catch (const EInOutError& e) {
        // A write to /dev/full fails for lack of space, which maps to 101. Code 5 therefore shows
        // that the target was turned down before any byte went to it.
        EXPECT_EQ(e.ErrorCode, 5);
        EXPECT_EQ(e.FileName, "/dev/full");
    }
}

TEST(Keystream, TableMatchesByteLoopAtEveryPosition)
{
    // Several blocks and a short tail, for a spread of starting states.
    for (int a : {0, 1, 127, 255}) {
        for (int b : {0, 24, 200}) {
            std::string data = RandomBytes(3 * TKeystream::BlockSize + 17, static_cast<std::uint32_t>(a * 256 + b));
            std::string expected = data;
            reference::Transform(reinterpret_cast<std::uint8_t*>(expected.data()), expected.size(),
                                 static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), false);
            auto* p = reinterpret_cast<std::uint8_t*>(data.data());
            TKeystream::EncodeBuffer(p, data.size(), static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
            ASSERT_TRUE(data == expected) << "encode a=" << a << " b=" << b;
            reference::Transform(reinterpret_cast<std::uint8_t*>(expected.data()), expected.size(),
                                 static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b), true);
            TKeystream::DecodeBuffer(p, data.size(), static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
            ASSERT_TRUE(data == expected) << "decode a=" << a << " b=" << b;
        }
    }
}

TEST(Keystream, FirstBytesKnownAnswer)
{
    // A=B=0 on zero bytes: A runs -1, -3, -6, -10 and B 1, 3, 6, 10; odd
    // steps give 0 - A, even steps 0 + B.
    std::uint8_t data[4] = {0, 0, 0, 0};
    TKeystream::EncodeBuffer(data, 4, 0, 0);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 3);
    EXPECT_EQ(data[2], 6);
    EXPECT_EQ(data[3], 10);
}

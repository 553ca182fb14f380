// The body transform from any position, and the bytes one layer writes for
// file sizes around every boundary the streaming may have: the 30000-byte
// block, the 4096-byte page, the 29-byte header and a 1 MiB chunk. The
// expected bytes come from the byte-by-byte loop, so a change in how a body
// is read, cut or written cannot change the file unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/MxCripto.h"
#include "engine/layered/Keystream.h"
#include "tests/support/PinnedLayers.h"
#include "tests/support/ReferenceKeystream.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using layered::TKeystream;

namespace {

constexpr std::size_t kBlock = TKeystream::BlockSize;

std::uint8_t* Bytes(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }

std::string Oracle(std::string data, std::uint8_t a, std::uint8_t b, bool decode)
{
    reference::Transform(Bytes(data), data.size(), a, b, decode);
    return data;
}

}  // namespace

TEST(KeystreamAtPosition, AnyStretchMatchesTheByteLoop)
{
    // Past 256 blocks the per-block shift has wrapped around a byte.
    const std::size_t bodySize = 300 * kBlock + 123;
    const std::string plain = RandomBytes(bodySize, 7);
    struct Stretch {
        std::uint64_t start;
        std::size_t count;
        const char* what;
    } stretches[] = {
        {0, 1, "first byte"},
        {1, kBlock - 1, "inside the first block to its end"},
        {12345, 1000, "inside a block"},
        {12345, 1, "one byte inside a block"},
        {kBlock - 1, 2, "straddling a block edge"},
        {kBlock, kBlock, "exactly the second block"},
        {2 * kBlock, 1, "first byte of a block"},
        {3 * kBlock - 29, 29, "ending at a block edge"},
        {29, (1u << 20) - 29, "first chunk after the header, to a page edge"},
        {(1u << 20) - 29, 1u << 20, "a 1 MiB chunk at an odd position"},
        {7 * kBlock + 4567, 5 * kBlock + 89, "across several blocks, both ends inside"},
        {255 * kBlock + 17, 2 * kBlock, "across the 256th block edge"},
        {299 * kBlock + 5, kBlock + 118, "the tail of the body"},
        {0, bodySize, "the whole body"},
    };
    const int states[][2] = {{0, 0}, {0x5A, 0xC3}, {255, 1}, {1, 255}};
    for (const auto& st : states) {
        const auto a = static_cast<std::uint8_t>(st[0]);
        const auto b = static_cast<std::uint8_t>(st[1]);
        const TKeystream ks(a, b);
        // Decoding is checked on the plain bytes too, not only on the
        // encoded ones, so that it cannot pass by merely undoing Encode.
        const std::string encoded = Oracle(plain, a, b, false);
        const std::string decoded = Oracle(plain, a, b, true);
        for (const auto& s : stretches) {
            SCOPED_TRACE(std::string(s.what) + ", start " + std::to_string(s.start) + ", count " +
                         std::to_string(s.count) + ", a=" + std::to_string(a) + " b=" + std::to_string(b));
            ASSERT_LE(s.start + s.count, bodySize);
            const std::size_t at = static_cast<std::size_t>(s.start);

            std::string enc = plain.substr(at, s.count);
            ks.Encode(Bytes(enc), enc.size(), s.start);
            EXPECT_TRUE(enc == encoded.substr(at, s.count)) << "Encode";

            std::string dec = plain.substr(at, s.count);
            ks.Decode(Bytes(dec), dec.size(), s.start);
            EXPECT_TRUE(dec == decoded.substr(at, s.count)) << "Decode of plain bytes";

            std::string back = encoded.substr(at, s.count);
            ks.Decode(Bytes(back), back.size(), s.start);
            EXPECT_TRUE(back == plain.substr(at, s.count)) << "Decode of encoded bytes";
        }
    }
}

TEST(KeystreamAtPosition, ChunkedSweepsEqualOneWholePass)
{
    // Any cut of the body into consecutive pieces gives the bytes of one
    // pass: uneven small pieces, and a 29-byte-short first chunk followed by
    // 1 MiB chunks, as a page-aligned writer behind the header cuts it.
    const std::size_t bodySize = 3 * (1u << 20) + 4567;
    const std::string plain = RandomBytes(bodySize, 8);
    const std::string expected = Oracle(plain, 0x33, 0x99, false);
    const TKeystream ks(0x33, 0x99);
    struct Cut {
        std::size_t first;
        std::size_t rest;
    } cuts[] = {{1, 7}, {29999, 30001}, {4067, 4096}, {(1u << 20) - 29, 1u << 20}, {12345, 777777}};
    for (const auto& c : cuts) {
        SCOPED_TRACE("first " + std::to_string(c.first) + ", then " + std::to_string(c.rest));
        std::string data = plain;
        std::size_t pos = 0;
        std::size_t piece = c.first;
        while (pos < data.size()) {
            const std::size_t n = std::min(piece, data.size() - pos);
            ks.Encode(Bytes(data) + pos, n, pos);
            pos += n;
            piece = c.rest;
        }
        EXPECT_TRUE(data == expected);
    }
}

namespace {

class LayerBytesTest : public TempDirTest {
protected:
    MessageRecorder rec;
    TMxCrypto crypto{nullptr};
};

}  // namespace

TEST_F(LayerBytesTest, EveryBoundarySizeInBothModesMatchesTheByteLoop)
{
    using namespace pinned;
    crypto.SetOwner(kOwner);
    crypto.SetSignature(kSignature);
    const std::string key = std::string("\xA7\x00\x3C\xFF\x12\x81", 6);
    for (std::size_t size : kBoundarySizes) {
        const std::string plain = RandomBytes(size, static_cast<std::uint32_t>(size) + 1);
        WriteAll("plain", plain);
        for (bool enhanced : {false, true}) {
            SCOPED_TRACE("size " + std::to_string(size) + (enhanced ? " enhanced" : " normal"));
            crypto.SetEhnanced(enhanced);
            crypto.EncodeLayer("plain", "layer", key);
            const std::string layer = ReadAll("layer");
            const std::string expected = ExpectedLayer(plain, key, enhanced);
            ASSERT_EQ(layer.size(), expected.size());
            EXPECT_TRUE(layer == expected) << "differs from the byte loop at byte " << FirstDifference(layer, expected);

            // Stripping the expected layer (not the one just written) gives
            // the plain bytes back.
            WriteAll("expected", expected);
            ASSERT_EQ(crypto.DecodeLayer("expected", "back", key), lrDone);
            const std::string back = ReadAll("back");
            EXPECT_TRUE(back == plain) << "stripped body differs at byte " << FirstDifference(back, plain);
        }
    }
    EXPECT_TRUE(rec.messages.empty());
}

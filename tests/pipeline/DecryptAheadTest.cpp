// The thread that reads and opens an age file one batch ahead of a restore:
// what it lends, in order, with the input counted up to each batch; a
// damaged chunk; a user that stops early.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "age/Decryptor.h"
#include "age/Encryptor.h"
#include "age/X25519.h"
#include "engine/detail/StrongIo.h"
#include "platform/FileIO.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kSealedChunk = kChunk + 16;

class DecryptAheadTest : public testsupport::TempDirTest {
protected:
    // The plain text locked for id into the file "in.age"; its bytes.
    std::string Lock(const std::string& plain)
    {
        age::StringSink sink;
        age::Encryptor writer(sink);
        age::EncryptOptions options;
        options.recipients.push_back(std::make_shared<age::X25519Recipient>(id_.Recipient()));
        EXPECT_TRUE(writer.Begin(options).ok());
        EXPECT_TRUE(writer.Write(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()).ok());
        EXPECT_TRUE(writer.Finish().ok());
        testsupport::WriteAll("in.age", sink.bytes);
        return sink.bytes;
    }

    age::X25519Identity id_ = *age::X25519Identity::Generate();
};

TEST_F(DecryptAheadTest, LendsEachBatchInOrderAndKeepsAFailure)
{
    // Seven batches of eight chunks and a short last one.
    const std::string plain = testsupport::RandomBytes(7 * 8 * kChunk + 12345, 11);
    const std::string locked = Lock(plain);
    const std::size_t chunks = (plain.size() + kChunk - 1) / kChunk;
    const std::size_t payloadAt = locked.size() - (plain.size() + 16 * chunks);
    struct Case {
        const char* name;
        long damagedChunk;   // -1: none
        std::size_t takeAtMost; // batches taken before the user stops
    } cases[] = {
        {"whole", -1, 1000},
        {"chunk 27 damaged", 27, 1000},
        {"the last chunk damaged", static_cast<long>(chunks - 1), 1000},
        {"stopped after one batch", -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = locked;
        if (c.damagedChunk >= 0) bytes[payloadAt + static_cast<std::size_t>(c.damagedChunk) * kSealedChunk + 100] ^= 1;
        testsupport::WriteAll("in.age", bytes);

        platform::TFile file = platform::TFile::OpenForReading("in.age");
        strong::TFailure failure;
        strong::TFileSource source(file, failure);
        age::Decryptor reader(source);
        ASSERT_TRUE(reader.ReadHeader().ok());
        age::DecryptOptions options;
        options.identities.push_back(std::make_shared<age::X25519Identity>(id_));
        ASSERT_TRUE(reader.Unlock(options).ok());

        std::string got;
        std::vector<std::uint64_t> counts;
        age::Status last;
        {
            strong::TDecryptAhead ahead(reader, source);
            for (std::size_t taken = 0; taken < c.takeAtMost; ++taken) {
                const std::uint8_t* data = nullptr;
                std::size_t size = 0;
                last = ahead.Next(data, size);
                counts.push_back(ahead.Count());
                if (!last.ok() || size == 0) break;
                // A block lent stays as it is while the next one is opened.
                got.append(reinterpret_cast<const char*>(data), size);
            }
            if (!last.ok()) {
                // Asked again, the same failure.
                const std::uint8_t* data = nullptr;
                std::size_t size = 1;
                EXPECT_EQ(ahead.Next(data, size).code, last.code);
                EXPECT_EQ(size, 0u);
            }
        }  // a user that stopped early ends the thread here
        failure.Rethrow();
        for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_LE(counts[i - 1], counts[i]);

        if (c.takeAtMost == 1) {
            EXPECT_EQ(got, plain.substr(0, 8 * kChunk));
        } else if (c.damagedChunk < 0) {
            EXPECT_TRUE(last.ok());
            EXPECT_EQ(got, plain);
            EXPECT_EQ(counts.back(), bytes.size());
        } else {
            EXPECT_EQ(last.code, age::Code::Payload);
            // Every chunk before the damaged one, and nothing of it.
            EXPECT_EQ(got, plain.substr(0, static_cast<std::size_t>(c.damagedChunk) * kChunk));
        }
    }
}

}  // namespace

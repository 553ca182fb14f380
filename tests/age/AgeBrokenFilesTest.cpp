// Every sample in broken/ read with its key: the outcome its MANIFEST row
// names, and no plain text handed out past the last chunk that verified.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "age/Age.h"
#include "BrokenFixture.h"
#include "tests/support/Helpers.h"

namespace {

// A sample that is missing fails the test: it would empty the table.
std::string ReadFile(const std::string& path)
{
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    return testsupport::ReadAll(path);
}

struct Row {
    std::string file, key, expected;
    std::size_t released = 0;
};

std::vector<Row> Manifest()
{
    std::vector<Row> rows;
    std::istringstream in(ReadFile(VEILBOX_AGE_BROKEN_DIR "/MANIFEST"));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        Row r;
        std::string released;
        std::getline(f, r.file, '\t');
        std::getline(f, r.key, '\t');
        std::getline(f, r.expected, '\t');
        std::getline(f, released, '\t');
        r.released = std::stoul(released);
        rows.push_back(r);
    }
    return rows;
}

TEST(AgeBrokenFiles, EachEndsAsItsManifestSays)
{
    const std::vector<Row> rows = Manifest();
    ASSERT_GE(rows.size(), 40u);
    // The options for each key the rows name.
    auto byIdentity = [](const std::string& key) {
        age::DecryptOptions o;
        const std::string file = VEILBOX_AGE_BROKEN_DIR "/" + brokenfixture::IdentityFileOf(key);
        EXPECT_TRUE(age::ParseIdentities(ReadFile(file), o.identities).ok()) << file;
        return o;
    };
    age::DecryptOptions byPassphrase;
    byPassphrase.identities = {
        std::make_shared<age::ScryptIdentity>(age::SecretFrom(ReadFile(VEILBOX_AGE_BROKEN_DIR "/passphrase.txt")))};

    int good = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const std::string bytes = ReadFile(std::string(VEILBOX_AGE_BROKEN_DIR "/") + row.file);
        age::MemorySource src(bytes);
        age::Decryptor dec(src);
        age::Status s = dec.ReadHeader();
        if (s.ok()) s = dec.Unlock(row.key == "passphrase" ? byPassphrase : byIdentity(row.key));
        std::string plain;
        // Odd pieces, so released bytes are not tied to chunk boundaries by
        // the reads themselves.
        std::vector<std::uint8_t> buf(5003);
        while (s.ok()) {
            std::size_t got = 0;
            s = dec.Read(buf.data(), buf.size(), got);
            if (got == 0) break;
            plain.append(reinterpret_cast<const char*>(buf.data()), got);
        }
        EXPECT_STREQ(age::CodeName(s.code), row.expected.c_str()) << s.message;
        EXPECT_EQ(plain.size(), row.released);
        EXPECT_TRUE(plain == brokenfixture::Plain(plain.size()));
        if (s.ok()) {
            ++good;
        } else {
            // A failure stays: asking again hands out nothing more.
            std::size_t got = 1;
            EXPECT_FALSE(dec.Read(buf.data(), buf.size(), got).ok());
            EXPECT_EQ(got, 0u);
        }
    }
    EXPECT_GE(good, 5);
}

}  // namespace

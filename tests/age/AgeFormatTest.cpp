// The age library's pieces: bech32 keys, strict base64, the header grammar,
// the armor, identity files, and whole files written and read in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "age/Age.h"
#include "age/Base64.h"
#include "age/Bech32.h"
#include "BrokenFixture.h"
#include "age/Header.h"

namespace {

using age::Code;

std::string Str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The example keys of the format's own description.
constexpr char kExampleIdentity[] = "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX";
constexpr char kExampleRecipient[] = "age1zvkyg2lqzraa2lnjvqej32nkuu0ues2s82hzrye869xeexvn73equnujwj";

TEST(AgeKeys, ExampleIdentityGivesItsRecipientAndEncodesBack)
{
    auto id = age::X25519Identity::Parse(kExampleIdentity);
    ASSERT_TRUE(id);
    // The repeating text decodes by hand: in GFPYYSJZ the eight symbols stand for 8, 9, 1, 4, 4,
    // 16, 18 and 2, five bits each, and those 40 bits are five bytes of 0x42, the letter 'B'.
    EXPECT_EQ(std::string(id->Secret().begin(), id->Secret().end()), std::string(32, 'B'));
    EXPECT_EQ(id->Recipient().Encode(), kExampleRecipient);
    EXPECT_EQ(age::View(id->Encode()), kExampleIdentity);
    auto r = age::X25519Recipient::Parse(kExampleRecipient);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->PublicKey(), id->Recipient().PublicKey());
}

TEST(AgeKeys, CaseChecksumAndTypeAreEnforced)
{
    std::string lowerId = kExampleIdentity;
    for (char& c : lowerId) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string upperRecipient = kExampleRecipient;
    for (char& c : upperRecipient) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string mixed = kExampleRecipient;
    // Position 10 must hold a letter for this to change anything; here it is an 'l', which becomes
    // the one upper-case character among lower-case ones.
    mixed[10] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[10])));
    std::string typo = kExampleRecipient;
    // The replacement is from the bech32 alphabet and differs from what stood there ('v' becomes
    // 'q'), so the string still looks well formed and only its checksum can give it away.
    typo[20] = typo[20] == 'q' ? 'p' : 'q';

    EXPECT_FALSE(age::X25519Identity::Parse(lowerId));       // identities are upper case
    EXPECT_FALSE(age::X25519Recipient::Parse(upperRecipient));  // recipients lower case
    EXPECT_FALSE(age::X25519Recipient::Parse(mixed));
    EXPECT_FALSE(age::X25519Recipient::Parse(typo));
    EXPECT_FALSE(age::X25519Recipient::Parse(kExampleIdentity));  // wrong kind
    EXPECT_FALSE(age::X25519Identity::Parse(kExampleRecipient));
    EXPECT_FALSE(age::X25519Recipient::Parse(""));
}

TEST(AgeKeys, Bech32KnownStringsAndRoundTrips)
{
    // Valid and invalid strings of the bech32 definition.
    for (const char* ok : {"A12UEL5L", "a12uel5l", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                           "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w"})
        EXPECT_TRUE(age::bech32::Decode(ok)) << ok;
    // Among these are strings with no separator or nothing before it (10a06t8), a data character
    // outside the alphabet (the 'b' in x1b4n0q5v), a checksum that is too short (li1dgmt3), mixed
    // case and a space.
    for (const char* bad : {"pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "A1G7SGD8", "10a06t8",
                            "1qzzfhee", "a12UEL5L", "abc 1qqqqqq"})
        EXPECT_FALSE(age::bech32::Decode(bad)) << bad;
    // No length limit, any data size, and the case of the hrp is kept.
    for (std::size_t n : {0u, 1u, 5u, 31u, 32u, 33u, 200u}) {
        // The sizes differ in how many padding bits the last symbol carries. Five bytes are 40
        // bits and fill eight symbols exactly, 32 bytes are 256 bits and take 52 symbols with four
        // zero bits left over, and 0 leaves only the checksum after the separator.
        std::vector<std::uint8_t> data(n);
        // The factor is odd, so values do not repeat within 256 bytes, and a lost, doubled or
        // swapped byte shows in the comparison. The cast wraps: i = 7 gives 260, stored as 4.
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 1);
        for (const char* hrp : {"age", "AGE-SECRET-KEY-"}) {
            const std::string s(age::View(age::bech32::Encode(hrp, data.data(), data.size())));
            // The general decoder and the one for secret keys must agree on what Encode wrote, so
            // both results go through the same checks; the second is also told which hrp to
            // expect.
            for (auto d : {age::bech32::Decode(s), age::bech32::DecodeSecret(s, hrp)}) {
                ASSERT_TRUE(d) << s;
                EXPECT_EQ(d->hrp, hrp);
                EXPECT_EQ(std::vector<std::uint8_t>(d->data.begin(), d->data.end()), data);
            }
        }
    }
    // A secret key's string: its hrp exactly, then a data part checked as
    // a whole (no '1', no space, one case, its checksum, zero padding).
    const std::uint8_t key[32] = {7, 1, 2, 3};
    // The hrp is 15 characters long, so the separator '1' stands at index 15 and the data part
    // starts at 16. The offsets in the damaged strings below count on that.
    const std::string good(age::View(age::bech32::Encode("AGE-SECRET-KEY-", key, sizeof key)));
    std::string flipped = good;
    flipped[20] = flipped[20] == 'Q' ? 'P' : 'Q';
    std::string lowered = good;
    // The search starts behind the separator and skips digits, which have no case. Lowering a
    // letter found here gives a data part of mixed case under an hrp that is still right.
    const std::size_t letter = good.find_first_of("ACDEFGHJKLMNPRSTUVWXYZ", 16);
    ASSERT_NE(letter, std::string::npos);
    lowered[letter] = static_cast<char>(lowered[letter] + ('a' - 'A'));
    // The last two keep the data part as it was and damage only what stands before it: one doubles
    // the separator, the other puts the hrp in lower case in front of upper-case data. Each string
    // must also be refused by the identity parser, which is what a user's text meets.
    for (const std::string& bad : {flipped, lowered, good.substr(0, good.size() - 1), good + "Q", good + " ",
                                   "AGE-SECRET-KEY-11" + good.substr(16), "age-secret-key-" + good.substr(15)}) {
        EXPECT_FALSE(age::bech32::DecodeSecret(bad, "AGE-SECRET-KEY-")) << bad;
        EXPECT_FALSE(age::X25519Identity::Parse(bad)) << bad;
    }
    // The string is sound in itself; it is refused because the caller asked for another hrp, of
    // which this one is only the beginning.
    EXPECT_FALSE(age::bech32::DecodeSecret(good, "AGE-SECRET-KEY-PQ-"));
    // The same string passes for "A" and fails for "a": DecodeSecret compares the hrp by exact
    // case, although plain bech32 accepts a string wholly in either case.
    EXPECT_TRUE(age::bech32::DecodeSecret("A12UEL5L", "A"));
    EXPECT_FALSE(age::bech32::DecodeSecret("A12UEL5L", "a"));
}

TEST(AgeKeys, GeneratedIdentitiesAreFreshAndConsistent)
{
    auto a = age::X25519Identity::Generate();
    auto b = age::X25519Identity::Generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Encode(), b->Encode());
    // With a start position of 0, rfind can match only at the front, so a result of 0 means the
    // text has this prefix. The same idiom is used further down for recipients and for the armor's
    // first line.
    EXPECT_EQ(age::View(a->Encode()).rfind("AGE-SECRET-KEY-1", 0), 0u);
    EXPECT_EQ(a->Recipient().Encode().rfind("age1", 0), 0u);
    auto again = age::X25519Identity::Parse(age::View(a->Encode()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Recipient().Encode(), a->Recipient().Encode());
}

// Each kind of the descriptor table, through the parsers as a user's text
// reaches them: its identity gives a recipient that reads back as the same
// kind, which is what its descriptor says it is. A kind that keygen makes is
// made; an SSH kind comes from its key pair in tests/age/ssh.
TEST(AgeKeys, EveryKindIsReachedByItsPrefixAndIsWhatItsDescriptorSays)
{
    // The loop variable has to stay a reference into the table: IdentityKindOf and RecipientKindOf
    // return pointers that are compared with &kind, and the address of a copy would never match.
    for (const age::KeyKind& kind : age::KeyKinds()) {
        SCOPED_TRACE(std::string(kind.name));
        age::SecretText identity;
        std::string expected;
        if (kind.generate) {
            ASSERT_TRUE(kind.generate(identity, expected));
            // The generated text must lead back to this very entry, so two kinds whose prefixes
            // overlap, such as AGE-SECRET-KEY- and AGE-SECRET-KEY-PQ-, may not be taken for each
            // other.
            EXPECT_EQ(age::IdentityKindOf(age::View(identity)), &kind);
        } else {
            ASSERT_TRUE(kind.ssh);
            const std::string key = std::string(VEILBOX_AGE_SSH_DIR "/") + brokenfixture::SshKeyOf(std::string(kind.prefix));
            std::ifstream in(key, std::ios::binary);
            identity = age::SecretTextFrom(std::string(std::istreambuf_iterator<char>(in), {}));
            std::ifstream pub(key + ".pub");
            // The public line is kept whole, with the comment that may follow the key. It is
            // parsed in that form below, and only the comparison of the two encodings cuts it at
            // the space behind the key.
            ASSERT_TRUE(std::getline(pub, expected)) << key;
        }
        std::vector<age::IdentityPtr> ids;
        ASSERT_TRUE(age::ParseIdentities(age::View(identity), ids).ok());
        std::vector<age::RecipientPtr> own;
        ASSERT_TRUE(ids.at(0)->Recipients(own).ok());
        age::RecipientPtr parsed;
        ASSERT_TRUE(age::ParseRecipient(expected, parsed).ok());
        // One recipient is derived from the identity, the other read from its public text. Both
        // have to carry the same prefix, table entry and labels, or a file's treatment would
        // depend on how the key was given.
        for (const age::RecipientPtr& r : {own.at(0), parsed}) {
            EXPECT_EQ(r->Encode().rfind(kind.prefix, 0), 0u) << r->Encode();
            EXPECT_EQ(age::RecipientKindOf(r->Encode()), &kind);
            const std::vector<std::string> labels = r->Labels();
            // The check runs both ways: a post-quantum kind must carry the label, and a classic
            // one must not have it.
            EXPECT_EQ(std::find(labels.begin(), labels.end(), age::kPostQuantumLabel) != labels.end(),
                      kind.postQuantum);
        }
        // The same key either way (an SSH line's comment aside).
        EXPECT_EQ(own[0]->Encode().substr(0, expected.find(' ', kind.prefix.size() + 1)),
                  expected.substr(0, expected.find(' ', kind.prefix.size() + 1)));
    }
    // keygen makes a classic kind, and a post-quantum one when asked.
    for (const bool pq : {false, true}) {
        EXPECT_TRUE(age::KeygenKind(pq).generate) << pq;
        EXPECT_EQ(age::KeygenKind(pq).postQuantum, pq);
    }
}

TEST(AgeKeys, IdentityAndRecipientFiles)
{
    std::vector<age::IdentityPtr> ids;
    // The text mixes CRLF and LF, has comments and empty lines, and ends without a line end. It
    // names the same identity twice, and the count of 2 below shows that duplicates are kept.
    const std::string file = std::string("# created: now\r\n# public key: ") + kExampleRecipient + "\r\n\r\n" +
                             kExampleIdentity + "\r\n\n" + kExampleIdentity;
    ASSERT_TRUE(age::ParseIdentities(file, ids).ok());
    ASSERT_EQ(ids.size(), 2u);
    std::vector<age::RecipientPtr> own;
    ASSERT_TRUE(ids[0]->Recipients(own).ok());
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0]->Encode(), kExampleRecipient);

    ids.clear();
    age::Status s = age::ParseIdentities(std::string("# x\n") + kExampleIdentity + "\n " + kExampleIdentity, ids);
    EXPECT_EQ(s.code, Code::BadKey);
    EXPECT_EQ(s.message, "line 3 is not an age secret key");
    EXPECT_TRUE(ids.empty());
    // A file that parses without complaint but holds no key is an error too, not an empty success.
    EXPECT_EQ(age::ParseIdentities("# only a comment\n\n", ids).code, Code::BadKey);

    std::vector<age::RecipientPtr> rs;
    EXPECT_TRUE(age::ParseRecipientsFile(std::string("# team\n") + kExampleRecipient + "\n", rs).ok());
    EXPECT_EQ(rs.size(), 1u);
    EXPECT_EQ(age::ParseRecipientsFile(kExampleIdentity, rs).code, Code::BadKey);
}

TEST(AgeBase64, OnlyCanonicalUnpaddedTextDecodes)
{
    struct Case {
        const char* text;
        bool ok;
        const char* bytes;
    };
    // Canonical means that the unused low bits of the last character are zero. "QQ" is 010000
    // 010000, the byte 0x41 and four zero bits; "QR" ends in 010001, gives the same byte with a
    // stray 1, and is refused. Likewise "QUI" leaves 00 and "QUJ" leaves 01. A lone "Q" has six
    // bits, too few for a byte.
    const Case cases[] = {
        {"", true, ""},         {"QQ", true, "A"},      {"QUI", true, "AB"},   {"QUJD", true, "ABC"},
        {"QR", false, ""},      {"QUJ", false, ""},     {"Q", false, ""},      {"QQ==", false, ""},
        {"QUI=", false, ""},    {"QU I", false, ""},    {"QUI\n", false, ""},  {"QU-_", false, ""},
        {"QUJDQQ", true, "ABCA"},
    };
    for (const Case& c : cases) {
        auto d = age::base64::DecodeRaw(c.text);
        EXPECT_EQ(bool(d), c.ok) << '"' << c.text << '"';
        // The result is read only when there is one and the table gives its bytes; text wrongly
        // accepted has already been reported by the check above.
        if (d && c.ok) {
            EXPECT_EQ(Str(*d), c.bytes) << c.text;
        }
    }
    const std::string abc = "ABCA";
    EXPECT_EQ(age::base64::EncodeRaw(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()), "QUJDQQ");
}

TEST(AgeBase64, PaddedTextMustBeCanonicalToo)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // The spare-bit rule is the same as for unpadded text, so "QR==" and "QUJ=" fail. Beyond that
    // the length must be a multiple of four and the padding may stand only at the very end, which
    // rules out "QQ", "=QQQ" and "QQ==QUJD".
    const Case cases[] = {{"QQ==", true},  {"QUI=", true},  {"QUJD", true},  {"QR==", false}, {"QUJ=", false},
                          {"QQ", false},   {"QQ=", false},  {"Q===", false}, {"=QQQ", false}, {"QQ=A", false},
                          {"QUJDQQ==", true}, {"QQ==QUJD", false}};
    for (const Case& c : cases) EXPECT_EQ(bool(age::base64::DecodePadded(c.text)), c.ok) << c.text;
}

age::Status ParseText(const std::string& text, age::Header& h)
{
    // Source and reader end with this call while the caller goes on to read h, so nothing that
    // ParseHeader puts into h may point into them.
    age::MemorySource src(text);
    age::Reader reader(src);
    return age::ParseHeader(reader, h);
}

TEST(AgeHeader, EncodesAndParsesBackToTheSameBytes)
{
    std::vector<age::Stanza> stanzas;
    // Body sizes around the 48-byte (64-column) line.
    for (std::size_t n : {0u, 1u, 32u, 47u, 48u, 49u, 96u, 100u})
        stanzas.push_back({{"test", "n" + std::to_string(n)}, std::vector<std::uint8_t>(n, static_cast<std::uint8_t>(n))});
    // These bytes are made up and belong to no key. That the text still parses shows that
    // ParseHeader reads the MAC but does not verify it; checking it needs the file key, which is
    // not known at this stage.
    std::array<std::uint8_t, 32> mac{};
    for (int i = 0; i < 32; ++i) mac[i] = static_cast<std::uint8_t>(i * 9);
    const std::string text = age::EncodeHeaderWithoutMac(stanzas) + age::EncodeMacLine(mac);
    // Each body is filled with its own length as the byte value, so this is the body of the stanza
    // n48. Three bytes become four characters, hence 48 bytes make exactly one full line of 64.
    const std::string line48 = age::base64::EncodeRaw(std::vector<std::uint8_t>(48, 48));
    ASSERT_EQ(line48.size(), 64u);
    // A body ends at the first line shorter than 64 characters. After 48 bytes the only line is
    // full, so an empty one has to follow; with 49 bytes the two characters of the second line end
    // it already.
    EXPECT_NE(text.find("-> test n48\n" + line48 + "\n\n-> test n49\n"), std::string::npos)
        << "a 48-byte body ends with an empty line";

    age::Header h;
    // The bytes behind the MAC line belong to the payload and must not disturb the parse.
    ASSERT_TRUE(ParseText(text + "payload", h).ok());
    ASSERT_EQ(h.stanzas.size(), stanzas.size());
    for (std::size_t i = 0; i < stanzas.size(); ++i) {
        EXPECT_EQ(h.stanzas[i].args, stanzas[i].args);
        EXPECT_EQ(h.stanzas[i].body, stanzas[i].body);
    }
    EXPECT_EQ(h.mac, mac);
    // The MAC is computed over the header's bytes, so the reader has to keep exactly the text the
    // writer had before it added the MAC; any difference would make a good file fail.
    EXPECT_EQ(h.macInput, age::EncodeHeaderWithoutMac(stanzas));
}

TEST(AgeHeader, RefusesEveryOtherForm)
{
    // The string starts with the space that follows the dashes and holds 43 characters in all. 32
    // bytes are 256 bits; 42 characters carry 252 and the last one four more plus two spare bits.
    // 'A' leaves those at zero, while the 'B' of a row below sets one and is refused.
    const std::string mac = " " + std::string(42, 'A') + "A\n";
    const std::string v = "age-encryption.org/v1\n";
    struct Case {
        const char* what;
        std::string text;
        Code code;
    };
    // A row differs from the valid base form in the point it names, so a refusal can be put down
    // to that point. NotAge is for input that does not begin as an age file at all; once the first
    // line is recognisable, even with another version number, the code is Header.
    const Case cases[] = {
        {"no version line", "-> a\n\n---" + mac, Code::NotAge},
        {"binary", std::string("\x89PNG\r\n", 6), Code::NotAge},
        {"other version", "age-encryption.org/v2\n-> a\n\n---" + mac, Code::Header},
        {"CRLF", "age-encryption.org/v1\r\n-> a\r\n\r\n---" + mac, Code::Header},
        {"no stanza", v + "---" + mac, Code::Header},
        {"no argument", v + "->\n\n---" + mac, Code::Header},
        {"empty argument", v + "-> \n\n---" + mac, Code::Header},
        {"double space", v + "-> a  b\n\n---" + mac, Code::Header},
        {"trailing space", v + "-> a \n\n---" + mac, Code::Header},
        {"control in argument", v + "-> a\tb\n\n---" + mac, Code::Header},
        {"body line too long", v + "-> a\n" + std::string(65, 'A') + "\n---" + mac, Code::Header},
        {"no final body line", v + "-> a\n" + std::string(64, 'A') + "\n---" + mac, Code::Header},
        {"padded body", v + "-> a\nQQ==\n---" + mac, Code::Header},
        {"non-canonical body", v + "-> a\nQR\n---" + mac, Code::Header},
        {"CR in body", v + "-> a\nQQ\r\n---" + mac, Code::Header},
        {"short body line before a full one", v + "-> a\nQUJD\n" + std::string(64, 'A') + "\n\n---" + mac,
         Code::Header},
        {"MAC without space", v + "-> a\n\n---" + mac.substr(1), Code::Header},
        {"MAC too short", v + "-> a\n\n--- " + std::string(42, 'A') + "\n", Code::Header},
        {"MAC too long", v + "-> a\n\n--- " + std::string(44, 'A') + "\n", Code::Header},
        {"MAC not canonical", v + "-> a\n\n--- " + std::string(42, 'A') + "B\n", Code::Header},
        {"MAC line with CR", v + "-> a\n\n--- " + std::string(43, 'A') + "\r\n", Code::Header},
        {"unknown line", v + "-> a\n\n+++ x\n---" + mac, Code::Header},
        {"ends inside", v + "-> a\n", Code::Header},
        {"ends without line end", v + "-> a\n\n---" + mac.substr(0, mac.size() - 1), Code::Header},
    };
    for (const Case& c : cases) {
        age::Header h;
        EXPECT_EQ(ParseText(c.text, h).code, c.code) << c.what;
    }
    age::Header h;
    EXPECT_TRUE(ParseText(v + "-> a\n\n---" + mac, h).ok()) << "the table's base form is valid";
}

// The header's size limit counts every byte up to the MAC line's end, and
// is named as such wherever it is reached, a line's end included.
TEST(AgeHeader, TheSizeLimitIsNamedWhereverItIsReached)
{
    const std::string v = "age-encryption.org/v1\n";
    // This line is 48 bytes long: four for the dashes and the space, 43 characters and the line
    // end.
    const std::string mac = "--- " + std::string(43, 'A') + "\n";
    // One stanza whose body lines bring the header to size bytes, the MAC
    // line included (a short last line of 'A's is canonical at any length
    // but 1 modulo 4).
    auto sized = [&](const std::string& stanzaLine, std::size_t lastLine, std::size_t size) {
        std::string text = v + stanzaLine;
        // A full line takes 65 bytes with its line end, and the 1 counts the line end of the last
        // line. For the first case 22 + 5 + 48 + 50 + 1 = 126 bytes are fixed, and the remaining
        // 1048450 of 1048576 are 16130 full lines with nothing left over.
        const std::size_t fullLines = (size - text.size() - mac.size() - lastLine - 1) / 65;
        for (std::size_t i = 0; i < fullLines; ++i) text += std::string(64, 'A') + "\n";
        text += std::string(lastLine, 'A') + "\n" + mac;
        // The division drops a remainder, which would leave the text shorter than asked. This
        // check catches a last line length that does not fit the size, so change the two together.
        EXPECT_EQ(text.size(), size);
        return text;
    };
    // In the third case below the MAC line itself adds 48 bytes to the limit, so the text before
    // it ends exactly on the limit and the reader runs out of room at a line's end, not inside a
    // line.
    const std::size_t limit = age::kMaxHeaderSize;
    struct Case {
        const char* what;
        std::string text;
        Code code;
    };
    const Case cases[] = {
        {"exactly the limit", sized("-> a\n", 50, limit), Code::Ok},
        {"one byte more", sized("-> a\n", 51, limit + 1), Code::HeaderSize},
        {"the limit reached at the end of the line before the MAC", sized("-> ab\n", 32, limit + mac.size()),
         Code::HeaderSize},
    };
    for (const Case& c : cases) {
        age::Header h;
        // The added bytes lie beyond the MAC line. In the first case they would take the text over
        // the limit, so its success shows that the payload is not counted.
        const age::Status s = ParseText(c.text + "payload", h);
        EXPECT_EQ(s.code, c.code) << c.what << ": " << s.message;
        if (c.code == Code::HeaderSize) {
            EXPECT_NE(s.message.find("1 MiB"), std::string::npos) << c.what << ": " << s.message;
        }
    }
}

// Whole files in memory.

std::string Encrypt(const age::EncryptOptions& options, const std::string& plain, std::size_t piece)
{
    age::StringSink sink;
    age::Encryptor enc(sink);
    EXPECT_TRUE(enc.Begin(options).ok());
    // An empty text makes no Write at all, so Finish alone must produce a valid file. piece must
    // not be 0, or the loop would not advance. The checks here are of the EXPECT kind because
    // gtest's ASSERT macros return without a value and cannot stand in a function that returns
    // one.
    for (std::size_t at = 0; at < plain.size(); at += piece) {
        const std::size_t n = std::min(piece, plain.size() - at);
        EXPECT_TRUE(enc.Write(reinterpret_cast<const std::uint8_t*>(plain.data()) + at, n).ok());
    }
    EXPECT_TRUE(enc.Finish().ok());
    return sink.bytes;
}

// What a decryption came to: the status of the step that ended it, and the plain text handed out
// up to then. armored is set only once the header was read, so after a failed header it says
// nothing about the file.
struct Opened {
    age::Status status;
    std::string plain;
    bool armored = false;
};

// Runs the calls in the order the decryptor requires, ReadHeader, then Unlock, then Read until it
// gives nothing more, and stops at the first failure. piece is the size of the read buffer, 1 MiB
// by default, and must not be 0: a read of no bytes would look like the end of the file.
Opened Decrypt(const std::string& file, const age::DecryptOptions& options, std::size_t piece = 1u << 20)
{
    Opened o;
    age::MemorySource src(file);
    age::Decryptor dec(src);
    o.status = dec.ReadHeader();
    if (!o.status.ok()) return o;
    o.armored = dec.Armored();
    o.status = dec.Unlock(options);
    if (!o.status.ok()) return o;
    std::vector<std::uint8_t> buf(piece);
    for (;;) {
        std::size_t got = 0;
        o.status = dec.Read(buf.data(), buf.size(), got);
        // Success with no bytes is the end of the file. On a failure the loop leaves before
        // appending, so plain holds only what successful calls gave.
        if (!o.status.ok() || got == 0) return o;
        o.plain.append(reinterpret_cast<const char*>(buf.data()), got);
    }
}

age::X25519Identity FixedIdentity()
{
    // Tests call this more than once and expect the same key pair, for example when a file written
    // to one call's recipient is opened with the identity from another.
    std::uint8_t secret[32];
    brokenfixture::IdentitySecret(secret);
    return *age::X25519Identity::FromSecret(secret);
}

// The keys as the writer and the reader take them.
age::RecipientPtr To(const age::X25519Identity& id) { return std::make_shared<age::X25519Recipient>(id.Recipient()); }
age::IdentityPtr Id(const age::X25519Identity& id) { return std::make_shared<age::X25519Identity>(id); }
age::RecipientPtr ToPassphrase(const std::string& passphrase, int workFactor)
{
    // The work factor is the base-2 logarithm of scrypt's cost, so each step doubles the time. The
    // tests that really derive a key use 3, a cost of 8, to stay quick.
    return std::make_shared<age::ScryptRecipient>(age::SecretFrom(passphrase), workFactor);
}
// maxWorkFactor is the reader's own limit on what a file may demand; it is separate from the
// factor a file was written with.
age::IdentityPtr Passphrase(const std::string& passphrase, int maxWorkFactor = age::kMaxWorkFactor)
{
    return std::make_shared<age::ScryptIdentity>(age::SecretFrom(passphrase), maxWorkFactor);
}

// Options that encrypt to the fixed identity and decrypt with it.
struct FixedKeys {
    age::EncryptOptions eo;
    age::DecryptOptions dopt;
    FixedKeys()
    {
        const auto id = FixedIdentity();
        eo.recipients = {To(id)};
        dopt.identities = {Id(id)};
    }
};

TEST(AgeFile, RoundTripsAtChunkEdgesInAnyPieces)
{
    FixedKeys keys;
    age::EncryptOptions& eo = keys.eo;
    const age::DecryptOptions& dopt = keys.dopt;
    const std::size_t K = age::kChunkSize;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, K - 1, K, K + 1, 2 * K, 3 * K + 5}) {
        const std::string plain = brokenfixture::Plain(size);
        // The pieces fall short of a chunk, match it, drift against it by 7 bytes per call, or are
        // meant to take in several chunks at once. The file must not depend on how its text was
        // cut up.
        for (std::size_t piece : {std::size_t{1000}, K, K + 7, std::size_t{1} << 20}) {
            if (size > 2 * K && piece == 1000) continue;  // slow and adds nothing
            for (bool armor : {false, true}) {
                eo.armor = armor;
                const std::string file = Encrypt(eo, plain, piece);
                const std::string what = std::to_string(size) + " bytes in pieces of " + std::to_string(piece) +
                                         (armor ? ", armored" : "");
                if (!armor) {
                    // Header, nonce, and one tag per chunk (one chunk when empty).
                    const std::size_t chunks = size == 0 ? 1 : (size + K - 1) / K;
                    // find gives the place of the line end before the dashes. From there it is 4
                    // bytes for "\n---", 1 for the space, 43 for the MAC and 1 for the line end;
                    // the 16-byte nonce follows.
                    const std::size_t header = file.find("\n---") + 4 + 1 + 43 + 1;
                    EXPECT_EQ(file.size(), header + 16 + size + 16 * chunks) << what;
                }
                // Where the text was written in pieces of 1000 it is read in pieces of 777, so
                // that the edges of reads and writes do not coincide.
                const Opened o = Decrypt(file, dopt, piece == 1000 ? 777 : piece);
                ASSERT_TRUE(o.status.ok()) << what << ": " << o.status.message;
                EXPECT_EQ(o.armored, armor) << what;
                EXPECT_TRUE(o.plain == plain) << what;
            }
        }
    }
}

TEST(AgeFile, EachFileHasItsOwnKeyAndNonce)
{
    const auto id = FixedIdentity();
    age::EncryptOptions eo;
    eo.recipients = {To(id)};
    const std::string plain = brokenfixture::Plain(100);
    const std::string a = Encrypt(eo, plain, 100), b = Encrypt(eo, plain, 100);
    // The same text to the same recipient must give different bytes each time, since the file key
    // and nonce are drawn anew. The length depends only on the text and the recipients, so it
    // stays equal.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(a.find(plain.substr(0, 16)), std::string::npos);
}

TEST(AgeFile, SeveralRecipientsEachOpenAndOthersDoNot)
{
    auto a = age::X25519Identity::Generate(), b = age::X25519Identity::Generate(),
         c = age::X25519Identity::Generate();
    age::EncryptOptions eo;
    eo.recipients = {To(*a), To(*b)};
    const std::string plain = brokenfixture::Plain(5000);
    const std::string file = Encrypt(eo, plain, 5000);
    for (const auto* id : {&*a, &*b}) {
        age::DecryptOptions d;
        // The identity that does not fit comes first, so opening the file requires that a miss
        // moves on to the next identity.
        d.identities = {Id(*c), Id(*id)};
        const Opened o = Decrypt(file, d);
        ASSERT_TRUE(o.status.ok()) << o.status.message;
        EXPECT_EQ(o.plain, plain);
    }
    age::DecryptOptions none;
    none.identities = {Id(*c)};
    EXPECT_EQ(Decrypt(file, none).status.code, Code::NoIdentity);
    EXPECT_EQ(Decrypt(file, age::DecryptOptions{}).status.code, Code::NoIdentity);
    age::DecryptOptions pass;
    pass.identities = {Passphrase("x")};
    // A passphrase offered to a file without a passphrase stanza is a key that does not apply, so
    // the answer is NoIdentity; WrongPassphrase is kept for a file that does have such a stanza.
    EXPECT_EQ(Decrypt(file, pass).status.code, Code::NoIdentity);
}

// The writer stops where the reader does: the most recipients whose header
// fits are written and read back, one more is refused before a byte is
// written, and a file that has it anyway is refused on reading, both naming
// the limit.
TEST(AgeFile, AsManyRecipientsAsTheReaderAcceptsAndNotOneMore)
{
    const auto id = FixedIdentity();
    const std::size_t most = age::MaxRecipients();
    age::EncryptOptions eo;
    // One recipient stands for all of them. Repeats have to count singly and get their own
    // stanzas, otherwise neither this file nor the one with an entry more would reach the limit.
    eo.recipients.assign(most, std::make_shared<age::X25519Recipient>(id.Recipient()));
    const std::string plain = brokenfixture::Plain(100);
    const std::string file = Encrypt(eo, plain, plain.size());
    FixedKeys keys;
    const Opened o = Decrypt(file, keys.dopt);
    ASSERT_TRUE(o.status.ok()) << o.status.message;
    EXPECT_EQ(o.plain, plain);
    const std::string named = std::to_string(most) + " recipients";

    eo.recipients.push_back(eo.recipients.back());
    age::StringSink sink;
    age::Encryptor enc(sink);
    const age::Status refused = enc.Begin(eo);
    EXPECT_EQ(refused.code, Code::HeaderSize);
    EXPECT_NE(refused.message.find(named), std::string::npos) << refused.message;
    // Begin must find the excess before it writes, so that a refused call leaves no half-made file
    // behind.
    EXPECT_EQ(sink.bytes, "");

    // The file with its first stanza twice.
    const std::size_t first = file.find("-> ");
    const std::size_t second = file.find("-> ", first + 1);
    // The pieces are the version line with the first stanza, that stanza again, and the rest of
    // the file. The MAC no longer fits the longer header, but the expected code is the one for the
    // size, so the limit has to be reported ahead of the MAC.
    const std::string longer = file.substr(0, second) + file.substr(first, second - first) + file.substr(second);
    const Opened tooLong = Decrypt(longer, keys.dopt);
    EXPECT_EQ(tooLong.status.code, Code::HeaderSize);
    EXPECT_NE(tooLong.status.message.find(named), std::string::npos) << tooLong.status.message;
}

TEST(AgeFile, PassphraseFiles)
{
    age::EncryptOptions eo;
    eo.recipients = {ToPassphrase("correct horse battery", 3)};
    const std::string plain = brokenfixture::Plain(70000);
    const std::string file = Encrypt(eo, plain, 4096);
    EXPECT_NE(file.find("\n-> scrypt "), std::string::npos);
    EXPECT_NE(file.find(" 3\n"), std::string::npos);

    // A second decryptor, opened without any key, shows that the need for a passphrase is known
    // right after ReadHeader; a program can then ask the user for it before it calls Unlock.
    age::MemorySource src(file);
    age::Decryptor dec(src);
    ASSERT_TRUE(dec.ReadHeader().ok());
    EXPECT_TRUE(dec.NeedsPassphrase());

    age::DecryptOptions d;
    d.identities = {Passphrase("correct horse battery")};
    Opened o = Decrypt(file, d);
    ASSERT_TRUE(o.status.ok()) << o.status.message;
    EXPECT_EQ(o.plain, plain);

    // The extra space at the end makes it another passphrase: the text is used as given and not
    // trimmed.
    d.identities = {Passphrase("correct horse battery ")};
    EXPECT_EQ(Decrypt(file, d).status.code, Code::WrongPassphrase);
    d.identities = {Id(FixedIdentity())};
    EXPECT_EQ(Decrypt(file, d).status.code, Code::NoIdentity);
    // A reader's limit below the file's work factor refuses before any work.
    d.identities = {Passphrase("correct horse battery", 2)};
    // The passphrase is the right one, so this failure comes from the limit of 2 against the
    // file's 3 and not from the key.
    EXPECT_EQ(Decrypt(file, d).status.code, Code::WorkFactor);

    // An empty passphrase is a passphrase.
    eo.recipients = {ToPassphrase("", 3)};
    d.identities = {Passphrase("")};
    o = Decrypt(Encrypt(eo, "x", 1), d);
    EXPECT_TRUE(o.status.ok());
    EXPECT_EQ(o.plain, "x");
}

TEST(AgeFile, TheApiRefusesMisuse)
{
    // One sink serves all the blocks, so the single check after them covers every refused call:
    // none of them may write a byte.
    age::StringSink sink;
    {
        age::Encryptor enc(sink);
        EXPECT_EQ(enc.Begin({}).code, Code::Usage);  // no key at all
        // After a Begin that was refused there is still no file to write to, so Write reports
        // misuse as well.
        EXPECT_EQ(enc.Write(reinterpret_cast<const std::uint8_t*>("x"), 1).code, Code::Usage);
    }
    // A passphrase shares its file with nothing, not even another passphrase
    // or itself twice.
    const age::RecipientPtr passphrase = ToPassphrase("p", age::kDefaultWorkFactor);
    for (const auto& mixed : {std::vector<age::RecipientPtr>{To(FixedIdentity()), passphrase},
                              std::vector<age::RecipientPtr>{passphrase, ToPassphrase("q", 4)},
                              std::vector<age::RecipientPtr>{passphrase, passphrase}}) {
        age::Encryptor enc(sink);
        EXPECT_EQ(enc.Begin({mixed}).code, Code::Usage);
    }
    {
        age::EncryptOptions high;
        // The factor is refused by the writer as a usage error, before any key is derived, so the
        // test costs no scrypt time.
        high.recipients = {ToPassphrase("p", 23)};
        age::Encryptor enc(sink);
        EXPECT_EQ(enc.Begin(high).code, Code::Usage);
    }
    {
        age::Encryptor enc(sink);
        EXPECT_EQ(enc.Finish().code, Code::Usage);
    }
    EXPECT_TRUE(sink.bytes.empty());
    // The source is never read far enough to matter: Read and Unlock are called without
    // ReadHeader, and it is that order which is refused.
    age::MemorySource src("age-encryption.org/v1\n");
    age::Decryptor dec(src);
    std::uint8_t b[4];
    std::size_t got = 0;
    EXPECT_EQ(dec.Read(b, sizeof b, got).code, Code::Usage);
    EXPECT_EQ(dec.Unlock({}).code, Code::Usage);
}

// A source and a sink that fail after a number of bytes.
struct FailingSink : age::Sink {
    std::size_t left;
    explicit FailingSink(std::size_t n) : left(n) {}
    age::Status Write(const std::uint8_t*, std::size_t size) override
    {
        // A write that does not fit is refused whole and left stays as it was, so a later, smaller
        // write could succeed again. An encryptor must therefore remember the failure itself and
        // not rely on the sink to repeat it.
        if (size > left) return age::Fail(Code::Io, "disk full");
        left -= size;
        return age::Status::Ok();
    }
};

struct FailingSource : age::Source {
    age::MemorySource inner;
    std::size_t left;
    FailingSource(const std::string& s, std::size_t n) : inner(s), left(n) {}
    age::Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override
    {
        if (left == 0) return age::Fail(Code::Io, "device error");
        // The request is cut to the bytes still allowed, so the source gives exactly that many
        // before the next call fails, however large the reads are.
        age::Status s = inner.Read(data, std::min(size, left), got);
        left -= got;
        return s;
    }
};

TEST(AgeFile, SourceAndSinkFailuresComeBackAsTheyAre)
{
    const auto id = FixedIdentity();
    age::EncryptOptions eo;
    eo.recipients = {To(id)};
    const std::string plain = brokenfixture::Plain(3 << 20);
    {
        FailingSink sink(1u << 20);
        age::Encryptor enc(sink);
        age::Status s = enc.Begin(eo);
        // 3 MiB are exactly 48 pieces of 65536 bytes, so no shorter last piece has to be handled.
        // The loop stops at the first failure, and Finish is asked only if no Write has reported
        // one.
        for (std::size_t at = 0; s.ok() && at < plain.size(); at += 65536)
            s = enc.Write(reinterpret_cast<const std::uint8_t*>(plain.data()) + at, 65536);
        if (s.ok()) s = enc.Finish();
        EXPECT_EQ(s.code, Code::Io);
        EXPECT_EQ(s.message, "disk full");
        EXPECT_EQ(enc.Finish().code, Code::Io) << "a failed encryptor stays failed";
    }
    const std::string file = Encrypt(eo, plain, 1u << 20);
    // The source fails after 1572864 bytes, half the plain text's length. That is far beyond the
    // header, so ReadHeader and Unlock succeed and the error appears in the middle of the payload.
    FailingSource src(file, (3u << 20) / 2);
    age::Decryptor dec(src);
    ASSERT_TRUE(dec.ReadHeader().ok());
    age::DecryptOptions d;
    d.identities = {Id(id)};
    ASSERT_TRUE(dec.Unlock(d).ok());
    std::string got;
    std::vector<std::uint8_t> buf(100000);
    age::Status s;
    for (;;) {
        std::size_t n = 0;
        s = dec.Read(buf.data(), buf.size(), n);
        if (!s.ok() || n == 0) break;
        got.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    EXPECT_EQ(s.code, Code::Io);
    // What came out before the error is a whole number of chunks: the part of a chunk that was
    // read when the source failed cannot be verified and must be held back.
    EXPECT_EQ(got.size() % age::kChunkSize, 0u);
    EXPECT_LT(got.size(), plain.size());
    EXPECT_TRUE(got == plain.substr(0, got.size()));
}

// A deferred sink at its most lagging: the bytes of a write are taken only
// when the next write or wait comes, and compared with what they were when
// handed over.
struct LaggingSink : age::Sink {
    std::string bytes;
    std::vector<std::size_t> writes;  // the sizes, in order
    int changed = 0;                  // writes whose bytes changed before they were taken
    // Points into the writer's buffer and does not own it; null when nothing is outstanding. The
    // writer has to leave those bytes alone until the next Write or Wait takes them.
    const std::uint8_t* pending = nullptr;
    // A copy made at the moment of the write, and the record of its size. Take compares the
    // writer's buffer with it.
    std::string handed;

    age::Status Write(const std::uint8_t* data, std::size_t size) override
    {
        // The earlier write is taken before the new one replaces it; in the other order its bytes
        // would be lost, and their order in the file with them.
        Take();
        pending = data;
        handed.assign(reinterpret_cast<const char*>(data), size);
        writes.push_back(size);
        return age::Status::Ok();
    }
    // Tells the writer that Write may return while the sink still needs the bytes, so a buffer may
    // not be reused at once.
    bool Deferred() const override { return true; }
    age::Status Wait() override
    {
        Take();
        return age::Status::Ok();
    }
    void Take()
    {
        if (!pending) return;
        const std::string now(reinterpret_cast<const char*>(pending), handed.size());
        if (now != handed) ++changed;
        // Appends what the buffer holds now, not the copy, so a buffer reused too early spoils the
        // file as well as raising the count.
        bytes += now;
        pending = nullptr;
    }
};

// The copy-free ways in and out, as the engine uses them: plain text read
// straight into the writer's room (every room filled, as a file read gives),
// a sink that writes later, and verified batches that stay put until the
// second call after; at the edges of chunks and batches.
TEST(AgeFile, BatchesInPlaceThroughADeferredSink)
{
    FixedKeys keys;
    age::EncryptOptions& eo = keys.eo;
    const age::DecryptOptions& dopt = keys.dopt;
    const std::size_t K = age::kChunkSize;
    // The plain text of one full batch. The sizes below end just before, on and just after its
    // edge, and also a chunk further on, where a short remainder has to join a batch or form its
    // own.
    const std::size_t B = age::kBatchChunks * K;
    for (std::size_t size : {std::size_t{0}, K - 1, K, K + 1, B - 1, B, B + 1, B + K, B + K + 1, 2 * B + K,
                             2 * B + 2 * K + 1, 3 * B + 5}) {
        const std::string plain = brokenfixture::Plain(size);
        for (bool armor : {false, true}) {
            const std::string what = std::to_string(size) + " bytes" + (armor ? ", armored" : "");
            eo.armor = armor;
            LaggingSink sink;
            {
                age::Encryptor enc(sink);
                ASSERT_TRUE(enc.Begin(eo).ok()) << what;
                for (std::size_t at = 0; at < size;) {
                    std::size_t room = 0;
                    // The writer says where the text goes and how much fits; Commit then tells it
                    // how much was put there. Room is asked again each round, as neither the place
                    // nor the size is promised for the next one.
                    std::uint8_t* to = enc.Room(room);
                    ASSERT_GT(room, 0u) << what;
                    const std::size_t n = std::min(room, size - at);
                    std::memcpy(to, plain.data() + at, n);
                    ASSERT_TRUE(enc.Commit(n).ok()) << what;
                    at += n;
                }
                ASSERT_TRUE(enc.Finish().ok()) << what;
            }
            EXPECT_EQ(sink.pending, nullptr) << what << ": Finish waits for the sink";
            EXPECT_EQ(sink.changed, 0) << what << ": bytes changed while the sink still had them";
            if (!armor) {
                // Every write but the last ends on a 4 KiB boundary of the file.
                std::size_t at = 0;
                for (std::size_t i = 0; i + 1 < sink.writes.size(); ++i) {
                    at += sink.writes[i];
                    // The first write is added to at but not checked itself. The loop's condition
                    // leaves out the last one, written with i + 1 so that an empty list does not
                    // wrap below zero.
                    if (i > 0) {
                        EXPECT_EQ(at % 4096, 0u) << what << ", write " << i;
                    }
                }
            }

            age::MemorySource src(sink.bytes);
            age::Decryptor dec(src);
            ASSERT_TRUE(dec.ReadHeader().ok()) << what;
            ASSERT_TRUE(dec.Unlock(dopt).ok()) << what;
            std::string got;
            const std::uint8_t* before = nullptr;
            std::string beforeBytes;
            for (;;) {
                const std::uint8_t* data = nullptr;
                std::size_t n = 0;
                ASSERT_TRUE(dec.ReadBatch(data, n).ok()) << what;
                // Runs before the end is tested, so the last batch is also looked at after the
                // call that returns nothing. The pointer is read once more here and then replaced,
                // which is as long as ReadBatch lets it be used.
                if (before) {
                    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(before), beforeBytes.size()) == beforeBytes)
                        << what << ": the batch before changed with the next call";
                }
                if (n == 0) break;
                EXPECT_LE(n, B + K) << what << ": a batch of chunks, and the short last one";
                EXPECT_TRUE(n % K == 0 || got.size() + n == size) << what << ": whole chunks but the last";
                before = data;
                beforeBytes.assign(reinterpret_cast<const char*>(data), n);
                got += beforeBytes;
            }
            EXPECT_TRUE(got == plain) << what;
        }
    }
}

// A chunk that fails its tag in the middle of a batch: the chunks before it
// come first, then the failure, every time.
TEST(AgeFile, BatchesHandOutVerifiedChunksBeforeAFailure)
{
    const auto id = FixedIdentity();
    age::EncryptOptions eo;
    eo.recipients = {To(id)};
    const std::size_t K = age::kChunkSize;
    const std::string plain = brokenfixture::Plain(3 * K + 100);
    std::string file = Encrypt(eo, plain, 1u << 20);
    // Counted from the end: the last chunk takes 100 + 16 = 116 bytes and the third one K + 16, so
    // the index is the eighth byte of the third chunk. Flipping one bit there leaves the lengths
    // alone and breaks only that chunk's tag.
    file[file.size() - (K + 16) - 116 + 7] ^= 1;  // in the third chunk
    age::MemorySource src(file);
    age::Decryptor dec(src);
    ASSERT_TRUE(dec.ReadHeader().ok());
    age::DecryptOptions d;
    d.identities = {Id(id)};
    ASSERT_TRUE(dec.Unlock(d).ok());
    const std::uint8_t* data = nullptr;
    std::size_t n = 0;
    ASSERT_TRUE(dec.ReadBatch(data, n).ok());
    ASSERT_EQ(n, 2 * K);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(data), n) == plain.substr(0, n));
    EXPECT_EQ(dec.ReadBatch(data, n).code, Code::Payload);
    // n still held 2 * K from the call before, so the failing call must set it to 0 itself; a
    // caller that looked at n alone would otherwise take old bytes for new ones.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(dec.ReadBatch(data, n).code, Code::Payload);
}

TEST(AgeArmor, RecognisedByItsFirstBytes)
{
    const auto id = FixedIdentity();
    age::EncryptOptions eo;
    eo.recipients = {To(id)};
    const std::string binary = Encrypt(eo, "x", 1);
    eo.armor = true;
    const std::string armored = Encrypt(eo, "x", 1);
    auto looks = [](const std::string& s) {
        return age::LooksLikeAge(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    EXPECT_TRUE(looks(binary));
    EXPECT_TRUE(looks(armored));
    EXPECT_TRUE(looks("\r\n  " + armored));
    // The version line is 22 bytes with its line end, and that is enough to recognise a binary
    // file. With 21 the line end is missing and the answer is no, as the version might go on.
    EXPECT_TRUE(looks(binary.substr(0, 22)));
    EXPECT_FALSE(looks(binary.substr(0, 21)));
    EXPECT_FALSE(looks("age-encryption.org/v2\n"));
    // Space before the armor is allowed, as the case with four characters shows, but only up to a
    // limit, so a long run of blanks does not have to be searched.
    EXPECT_FALSE(looks(std::string(1025, ' ') + armored));
    EXPECT_FALSE(looks("-----BEGIN PGP MESSAGE-----\n"));
    EXPECT_FALSE(looks(""));
    EXPECT_EQ(armored.rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
    EXPECT_EQ(armored.substr(armored.size() - 33), "-----END AGE ENCRYPTED FILE-----\n");
}

TEST(AgeArmor, StrictBlockWithSpaceAroundIt)
{
    const auto id = FixedIdentity();
    age::EncryptOptions eo;
    eo.recipients = {To(id)};
    eo.armor = true;
    age::DecryptOptions d;
    d.identities = {Id(id)};
    const std::string plain = brokenfixture::Plain(300);
    const std::string a = Encrypt(eo, plain, 300);
    const std::size_t end = a.find("-----END");
    // The first character of the data. A full line takes 65 bytes with its line end, so first + 64
    // is the line end of the first data line and first + 65 the start of the second.
    const std::size_t first = a.find('\n') + 1;
    std::string crlf;
    for (const char c : a) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* what;
        std::string text;
        Code code;
    };
    // Some rows differ by little. CRLF throughout is accepted, while a single CR among LF lines is
    // not; the space in a line replaces a character, so the line keeps its length of 64 and only
    // the alphabet is broken.
    const Case cases[] = {
        {"as written", a, Code::Ok},
        {"CRLF", crlf, Code::Ok},
        {"space around", " \t\n" + a + "\n\n  \n", Code::Ok},
        {"no final line end", a.substr(0, a.size() - 1), Code::Ok},
        {"text after", a + "hello\n", Code::TrailingData},
        {"too much space after", a + std::string(2000, ' '), Code::TrailingData},
        {"no end line", a.substr(0, end), Code::Truncated},
        {"cut in a line", a.substr(0, first + 30), Code::Truncated},
        {"empty line inside", a.substr(0, first + 65) + "\n" + a.substr(first + 65), Code::Armor},
        {"space in a line", a.substr(0, first + 10) + " " + a.substr(first + 11), Code::Armor},
        {"line end mixed", a.substr(0, first + 64) + "\r" + a.substr(first + 64), Code::Armor},
        {"begin line with space", "-----BEGIN AGE ENCRYPTED FILE----- \n" + a.substr(first), Code::Armor},
        {"other label end", a.substr(0, end) + "-----END AGE FILE-----\n", Code::Armor},
        {"nothing inside", "-----BEGIN AGE ENCRYPTED FILE-----\n-----END AGE ENCRYPTED FILE-----\n", Code::Armor},
    };
    for (const Case& c : cases) {
        const Opened o = Decrypt(c.text, d);
        EXPECT_EQ(o.status.code, c.code) << c.what << ": " << o.status.message;
        if (c.code == Code::Ok) {
            EXPECT_EQ(o.plain, plain) << c.what;
        } else {
            // The text is short, so a fault anywhere in the armor, even behind the end line, must
            // be found before any plain text is handed out.
            EXPECT_TRUE(o.plain.empty()) << c.what;
        }
    }
}

TEST(AgeArmor, PaddingAndLastLineLengths)
{
    // Data sizes that end a line exactly, or leave 1 or 2 bytes (two "=" or
    // one) in the last line.
    for (std::size_t n : {48u, 96u, 49u, 50u, 51u, 95u, 1u}) {
        std::string data = brokenfixture::Plain(n);
        age::StringSink sink;
        age::ArmorSink armor(sink);
        ASSERT_TRUE(armor.Write(reinterpret_cast<const std::uint8_t*>(data.data()), n).ok());
        ASSERT_TRUE(armor.Finish().ok());
        const std::string& t = sink.bytes;
        // The end line is 33 bytes; the last data line ends just before it.
        const std::size_t lastEnd = t.size() - 34;
        // lastEnd is the index of the line end that closes the last data line, and the search goes
        // back from there to the one before it. For short data that is the end of the begin line.
        const std::size_t lastLen = lastEnd - (t.rfind('\n', lastEnd - 1) + 1);
        // A remainder is rounded up to groups of three bytes at four characters each: 49 leaves 1
        // and gives 4, 95 leaves 47 and gives 64. A multiple of 48 needs its own case, since the
        // formula would give 0.
        EXPECT_EQ(lastLen, (n % 48 == 0 ? 64 : (n % 48 + 2) / 3 * 4)) << n;

        age::MemorySource src(t);
        age::Reader raw(src);
        age::ArmorSource dec(raw);
        // The buffer is larger than the data, so bytes made up from the padding would show as a
        // longer result.
        std::vector<std::uint8_t> out(n + 10);
        std::size_t got = 0;
        ASSERT_TRUE(dec.Read(out.data(), out.size(), got).ok()) << n;
        EXPECT_EQ(std::string(out.begin(), out.begin() + got), data) << n;
    }
}

}  // namespace

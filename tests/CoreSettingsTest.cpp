// Settings, setters and key derivation of the encoder component.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/MxCripto.h"
#include "tests/support/TestSupport.h"

using testsupport::MessageRecorder;

namespace {

// Built byte by byte, so a 0 in the list stays in the string, where a C literal would end, and
// values above 127 keep their bit pattern.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

}  // namespace

TEST(Settings, DefaultsAfterConstruction)
{
    MessageRecorder rec;
    TMxCrypto c(nullptr);
    // The name is not padded yet: that happens when a layer is encoded, not in the constructor.
    EXPECT_EQ(c.Owner(), "Self");
    EXPECT_EQ(c.Signature(), "LOCKE");
    EXPECT_EQ(c.OffSet1(), "q7w3e9r1t5y2u8i4o6p0");
    EXPECT_EQ(c.OffSet2(), "k5j8h2g6f9d3s7a1z4x0");
    EXPECT_EQ(c.Password1(), "Wisp");
    EXPECT_EQ(c.Password2(), "Wisp");
    EXPECT_EQ(c.File_In(), "");
    EXPECT_EQ(c.File_Out(), "");
    EXPECT_FALSE(c.Backup());
    EXPECT_EQ(c.BackupDir(), "");
    EXPECT_EQ(c.BackupFileName(), "");
    EXPECT_FALSE(c.Security());
    EXPECT_FALSE(c.Ehnanced());
    EXPECT_NE(c.About().find("Veilbox"), std::string::npos);
    // 'q'+'W'+10, '7'+'i'+10, 'w'+'s'+10, '3'+'p'+10 (offset length 20, half 10)
    EXPECT_EQ(c.Key1(), Bytes({210, 170, 244, 173}));
    // 'k'+'W'+10, '5'+'i'+10, 'j'+'s'+10, '8'+'p'+10
    EXPECT_EQ(c.Key2(), Bytes({204, 168, 231, 178}));
    EXPECT_TRUE(rec.messages.empty());
}

TEST(Settings, ComponentOwnershipAndBaseProperties)
{
    auto* parent = new TComponent(nullptr);
    // Allocated with new because the parent deletes its components; a local object or a second
    // delete would destroy the engine twice.
    auto* crypto = new TMxCrypto(parent);
    crypto->SetName("MxCrypto");
    crypto->SetTag(7);
    EXPECT_EQ(crypto->OwnerComponent(), parent);
    EXPECT_EQ(crypto->Name(), "MxCrypto");
    EXPECT_EQ(crypto->Tag(), 7);
    ASSERT_EQ(parent->Components().size(), 1u);
    delete parent;  // takes the engine with it (leak checkers would see otherwise)
}

struct DeriveCase {
    const char* what;
    std::string offset;
    std::string password;
    std::string key;
};

TEST(Settings, DeriveKeyKnownAnswers)
{
    // Each key byte is offset character + password character + half the offset's length, modulo
    // 256. The offset starts over when the password is longer, and the key is as long as the
    // password. A one-character offset adds 1 / 2 = 0, so 'a' and 'A' give 97 + 65 = 162.
    const std::vector<DeriveCase> cases = {
        // offset "ab": length 2, half 1; used cyclically: a, b, a
        {"cyclic offset", "ab", "xyz", Bytes({97 + 120 + 1, 98 + 121 + 1, 97 + 122 + 1})},
        // 0xF0+0x0F+1 = 0x100 -> 0; 0xFF+0x10+1 = 0x110 -> 0x10; 0xF0+0x20+1 = 0x111 -> 0x11
        {"wrap past 255 and a zero byte", "\xF0\xFF", "\x0F\x10\x20", Bytes({0x00, 0x10, 0x11})},
        // only the first n offset characters and the offset's length matter
        {"long offset, first chars", "abcdefgh", "AB", Bytes({97 + 65 + 4, 98 + 66 + 4})},
        {"same length, same prefix", "abXXXXXX", "AB", Bytes({97 + 65 + 4, 98 + 66 + 4})},
        {"empty password", "abc", "", ""},
        // not cut here: the setters cut to 6
        {"seven characters", "a", "AAAAAAA", std::string(7, static_cast<char>(97 + 65))},
    };
    for (const auto& c : cases) EXPECT_EQ(TMxCrypto::DeriveKey(c.offset, c.password), c.key) << c.what;
}

TEST(Settings, KeyCheckBytesKnownAnswers)
{
    // A weights the key bytes 1 to n from the front, B weights them n to 1, and both keep the low
    // 8 bits: 1974 becomes 1974 - 7 * 256 = 182.
    struct Case {
        std::string key;
        int a, b;
    } cases[] = {
        {"", 0, 0},
        {Bytes({5}), 5, 5},
        // A: 0*1 + 16*2 + 17*3 = 83; B: 0*3 + 16*2 + 17*1 = 49
        {Bytes({0x00, 0x10, 0x11}), 83, 49},
        // A: 210 + 340 + 732 + 692 = 1974 -> 182; B: 840 + 510 + 488 + 173 = 2011 -> 219
        {Bytes({210, 170, 244, 173}), 182, 219},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TMxCrypto::KeyCheckA(c.key), c.a);
        EXPECT_EQ(TMxCrypto::KeyCheckB(c.key), c.b);
    }
}

TEST(Settings, MiddleKeyKnownAnswers)
{
    // The first character c decides alone: c is shifted left by c mod 32 in 32 bits, made
    // positive, written in decimal and cut or filled to 6 characters. For 'k' the shift is 107 mod
    // 32 = 11. The most negative 32-bit value has no positive counterpart, so it keeps its minus
    // sign and the text starts with "-21474".
    struct Case {
        std::string offset2;
        std::string middle;
    } cases[] = {
        {"k5j8", "219136"},                           // 107 << 11 = 219136
        {"0", "314572"},                              // 48 << 16 = 3145728
        {"9", "191260"},                              // 57 << 25 = 1912602624
        {"|", "107374"},                              // 124 << 28 = -1073741824, negated
        {"^", "-21474"},                              // 94 mod 32 = 30: the most negative value
        {"_", "-21474"},                              // 95 mod 32 = 31
        {"\x7F", "-21474"},                           // 127 mod 32 = 31
        {" ", std::string("32\0\0\0\0", 6)},          // short text: a 0 byte, then 0 fill
        {"A", std::string("130\0\0\0", 6)},           // 65 << 1
        {"a", std::string("194\0\0\0", 6)},           // 97 << 1
        {std::string(1, '\0'), std::string("0\0\0\0\0\0", 6)},
    };
    MessageRecorder rec;
    for (const auto& c : cases) {
        TMxCrypto crypto(nullptr);
        crypto.SetOffSet2(c.offset2);
        const std::string mk = crypto.MakeMiddleKey();
        EXPECT_EQ(mk.size(), 6u);
        EXPECT_EQ(mk, c.middle) << "offset " << static_cast<int>(static_cast<unsigned char>(c.offset2[0]));
    }
}

TEST(Settings, EveryDigitGivesSixDigits)
{
    // The digits are 48 to 57, so the shifts run from 16 to 25 and the results from 3145728 to
    // 1912602624. That is at least 7 digits and below 2^31, so the cut to 6 leaves neither a minus
    // sign nor fill.
    for (char d = '0'; d <= '9'; ++d) {
        TMxCrypto crypto(nullptr);
        crypto.SetOffSet2(std::string(1, d));
        const std::string mk = crypto.MakeMiddleKey();
        ASSERT_EQ(mk.size(), 6u);
        for (char ch : mk) EXPECT_TRUE(ch >= '0' && ch <= '9') << "offset " << d << " gives " << mk;
    }
}

TEST(Settings, SignatureSetter)
{
    // A length other than 5 is refused as a whole and the former signature stays, unlike an
    // overlong owner, which is cut and used.
    struct Case {
        std::string value;
        std::string expected;
        std::vector<std::string> messages;
    } cases[] = {
        {"ABCD", "LOCKE", {"Insert 5 char."}},
        {"ABCDEF", "LOCKE", {"Insert 5 char."}},
        {"", "LOCKE", {"Insert 5 char."}},
        {"ABCDE", "ABCDE", {}},
    };
    for (const auto& c : cases) {
        MessageRecorder rec;
        TMxCrypto crypto(nullptr);
        crypto.SetSignature(c.value);
        EXPECT_EQ(crypto.Signature(), c.expected) << c.value;
        EXPECT_EQ(rec.messages, c.messages) << c.value;
    }
}

TEST(Settings, OwnerSetter)
{
    MessageRecorder rec;
    TMxCrypto crypto(nullptr);
    crypto.SetOwner(std::string(20, 'x'));
    EXPECT_EQ(crypto.Owner(), std::string(20, 'x'));
    EXPECT_TRUE(rec.messages.empty());

    crypto.SetOwner("abcdefghijklmnopqrstu");  // 21
    EXPECT_EQ(crypto.Owner(), "abcdefghijklmnopqrst");
    EXPECT_EQ(rec.messages, std::vector<std::string>{"Max 20 char."});
}

TEST(Settings, OffsetSetterCutsDefaultsAndRecomputes)
{
    MessageRecorder rec;
    TMxCrypto crypto(nullptr);
    crypto.SetPassword1("AB");
    crypto.SetOffSet1(std::string(30, 'a'));
    EXPECT_EQ(crypto.OffSet1(), std::string(20, 'a'));
    // The cut comes before the derivation, so half of 20 is added and not half of 30: the first
    // byte is 97 + 65 + 10 = 172.
    EXPECT_EQ(crypto.Key1(), TMxCrypto::DeriveKey(std::string(20, 'a'), "AB"));

    crypto.SetOffSet1("");
    EXPECT_EQ(crypto.OffSet1(), "q7w3e9r1t5y2u8i4o6p0");
    // Moving away from the default first makes sure that the empty value really restores it.
    crypto.SetOffSet2("zz");
    crypto.SetOffSet2("");
    EXPECT_EQ(crypto.OffSet2(), "k5j8h2g6f9d3s7a1z4x0");
    EXPECT_TRUE(rec.messages.empty());

    // The second key follows the second offset only.
    const std::string key1 = crypto.Key1();
    crypto.SetOffSet2("mn");
    EXPECT_EQ(crypto.Key2(), TMxCrypto::DeriveKey("mn", "Wisp"));
    EXPECT_EQ(crypto.Key1(), key1);
}

TEST(Settings, OffsetSetToCurrentValueDoesNotReapplyPassword)
{
    MessageRecorder rec;
    TMxCrypto crypto(nullptr);
    // Seven characters bring one message, but the property keeps all seven, which is why a later
    // offset change can report them again.
    crypto.SetPassword2("1234567");
    ASSERT_EQ(rec.messages.size(), 1u);
    // The same offset changes nothing, so the password setter (and its
    // message) does not run again.
    crypto.SetOffSet2(crypto.OffSet2());
    EXPECT_EQ(rec.messages.size(), 1u);
    // A new offset needs a new key, and that is made by running the password setter again on the
    // stored text, hence the second message.
    crypto.SetOffSet2("other");
    EXPECT_EQ(rec.messages.size(), 2u);
    EXPECT_EQ(crypto.Key2(), TMxCrypto::DeriveKey("other", "123456"));
}

TEST(Settings, PasswordSetter)
{
    MessageRecorder rec;
    TMxCrypto crypto(nullptr);
    crypto.SetPassword1("abcdefg");
    EXPECT_EQ(rec.messages, std::vector<std::string>{"Max 6 char."});
    // The property keeps the full text while the key comes from the first 6 characters, so a
    // password read back may be longer than the part in use.
    EXPECT_EQ(crypto.Password1(), "abcdefg");
    EXPECT_EQ(crypto.Key1(), TMxCrypto::DeriveKey(crypto.OffSet1(), "abcdef"));
    EXPECT_EQ(crypto.Key1().size(), 6u);

    rec.messages.clear();
    crypto.SetPassword2("abcdef");
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_EQ(crypto.Key2().size(), 6u);

    // An empty password derives an empty key without a message.
    crypto.SetPassword1("");
    EXPECT_EQ(crypto.Key1(), "");
    EXPECT_TRUE(rec.messages.empty());
}

TEST(Settings, AboutIgnoresWrites)
{
    TMxCrypto crypto(nullptr);
    const std::string about = crypto.About();
    crypto.SetAbout("something else");
    EXPECT_EQ(crypto.About(), about);
}

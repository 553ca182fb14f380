// Blowfish and bcrypt-pbkdf, the key derivation of locked OpenSSH keys:
// every published vector, the salted schedule's vectors, and the plain
// schedule against libcrypto's own Blowfish.
#include <openssl/blowfish.h>
#include <openssl/rand.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "age/BcryptPbkdf.h"
#include "age/Blowfish.h"

namespace {

std::vector<std::uint8_t> Hex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string HexOf(const std::uint8_t* data, std::size_t size)
{
    std::string out;
    char b[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        out += b;
    }
    return out;
}

// One block under key, through the plain key schedule, as hex.
std::string EncryptHex(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& block)
{
    age::blowfish::State st;
    age::blowfish::Init(st);
    age::blowfish::Expand(st, key.data(), key.size());
    std::uint32_t l = std::uint32_t{block[0]} << 24 | block[1] << 16 | block[2] << 8 | block[3];
    std::uint32_t r = std::uint32_t{block[4]} << 24 | block[5] << 16 | block[6] << 8 | block[7];
    age::blowfish::EncryptBlock(st, l, r);
    char out[17];
    std::snprintf(out, sizeof out, "%08X%08X", l, r);
    return out;
}

// The published test data of the cipher (Eric Young's): key, clear and
// cipher bytes of the ECB table, then the clear bytes FEDCBA9876543210 under
// the keys of 1 to 24 bytes.
constexpr char kEcbTable[] = R"(
0000000000000000 0000000000000000 4EF997456198DD78
FFFFFFFFFFFFFFFF FFFFFFFFFFFFFFFF 51866FD5B85ECB8A
3000000000000000 1000000000000001 7D856F9A613063F2
1111111111111111 1111111111111111 2466DD878B963C9D
0123456789ABCDEF 1111111111111111 61F9C3802281B096
1111111111111111 0123456789ABCDEF 7D0CC630AFDA1EC7
0000000000000000 0000000000000000 4EF997456198DD78
FEDCBA9876543210 0123456789ABCDEF 0ACEAB0FC6A0A28D
7CA110454A1A6E57 01A1D6D039776742 59C68245EB05282B
0131D9619DC1376E 5CD54CA83DEF57DA B1B8CC0B250F09A0
07A1133E4A0B2686 0248D43806F67172 1730E5778BEA1DA4
3849674C2602319E 51454B582DDF440A A25E7856CF2651EB
04B915BA43FEB5B6 42FD443059577FA2 353882B109CE8F1A
0113B970FD34F2CE 059B5E0851CF143A 48F4D0884C379918
0170F175468FB5E6 0756D8E0774761D2 432193B78951FC98
43297FAD38E373FE 762514B829BF486A 13F04154D69D1AE5
07A7137045DA2A16 3BDD119049372802 2EEDDA93FFD39C79
04689104C2FD3B2F 26955F6835AF609A D887E0393C2DA6E3
37D06BB516CB7546 164D5E404F275232 5F99D04F5B163969
1F08260D1AC2465E 6B056E18759F5CCA 4A057A3B24D3977B
584023641ABA6176 004BD6EF09176062 452031C1E4FADA8E
025816164629B007 480D39006EE762F2 7555AE39F59B87BD
49793EBC79B3258F 437540C8698F3CFA 53C55F9CB49FC019
4FB05E1515AB73A7 072D43A077075292 7A8E7BFA937E89A3
49E95D6D4CA229BF 02FE55778117F12A CF9C5D7A4986ADB5
018310DC409B26D6 1D9D5C5018F728C2 D1ABB290658BC778
1C587F1C13924FEF 305532286D6F295A 55CB3774D13EF201
0101010101010101 0123456789ABCDEF FA34EC4847B268B2
1F1F1F1F0E0E0E0E 0123456789ABCDEF A790795108EA3CAE
E0FEE0FEF1FEF1FE 0123456789ABCDEF C39E072D9FAC631D
0000000000000000 FFFFFFFFFFFFFFFF 014933E0CDAFF6E4
FFFFFFFFFFFFFFFF 0000000000000000 F21E9A77B71C49BC
0123456789ABCDEF 0000000000000000 245946885754369A
FEDCBA9876543210 FFFFFFFFFFFFFFFF 6B5C5A9C5D9E0A5A
)";
constexpr const char* kSetKeyCiphers[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

TEST(AgeBlowfish, PublishedVectors)
{
    std::istringstream table(kEcbTable);
    std::string key, clear, cipher;
    int rows = 0;
    while (table >> key >> clear >> cipher) {
        EXPECT_EQ(EncryptHex(Hex(key), Hex(clear)), cipher) << key;
        ++rows;
    }
    EXPECT_EQ(rows, 34);
    const std::vector<std::uint8_t> fullKey = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    for (std::size_t n = 1; n <= 24; ++n)
        EXPECT_EQ(EncryptHex({fullKey.begin(), fullKey.begin() + n}, Hex("FEDCBA9876543210")), kSetKeyCiphers[n - 1])
            << n << "-byte key";
}

// bcrypt's salted schedule: key bytes 0..31, salt bytes 32.. of lengths 0
// to 31 (0 is the plain schedule), a zero block encrypted (test values of
// Go's x/crypto blowfish, made with OpenSSH's Blowfish).
TEST(AgeBlowfish, SaltedScheduleVectors)
{
    constexpr const char* kSalted[] = {
        "0c823b7b8d014b7e", "d1e193f070a6db12", "fc5ebadecbf859ad", "8a0c76e7dd2cd3a8", "2ccb7beeac7b7ff8",
        "bbf6306fe15d62bf", "971ec13d3de011e9", "06d74db180a3b138", "67a1a9750e5bc6b4", "510f330e4f67d20c",
        "f1737ed844eadbe5", "140e16ce7f4a9c7b", "4bfe43fdbf360447", "b1eb3e1536a7bbe2", "6d0b41dd00980b19",
        "d3ce45ce1d56b7fc", "d9f0fddac023b793", "4c6fa1e40ca8ca57", "e62f28a70c940d08", "8fe3f0b629e34403",
        "ff98dd0445b46d1f", "9e454d184053dbef", "b73bef29bea81371", "025455418e04fcad", "6a0aee7c10d919fe",
        "0a22d941cc238713", "6eff1fff36179cbe", "79adb740f49f51a6", "978199a4de9e9fb6", "12197a28d0dccc92",
        "81da601e0edd6556", "7d7620b273c99eee",
    };
    std::uint8_t key[32], salt[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<std::uint8_t>(i);
        salt[i] = static_cast<std::uint8_t>(i + 32);
    }
    for (std::size_t n = 0; n < 32; ++n) {
        age::blowfish::State st;
        age::blowfish::Init(st);
        age::blowfish::Expand(st, key, sizeof key, salt, n);
        std::uint32_t l = 0, r = 0;
        age::blowfish::EncryptBlock(st, l, r);
        char got[17];
        std::snprintf(got, sizeof got, "%08x%08x", l, r);
        EXPECT_EQ(got, std::string(kSalted[n])) << n << "-byte salt";
    }
}

// The plain schedule and the encryption against libcrypto's Blowfish, for
// random keys of every length it takes.
TEST(AgeBlowfish, AgreesWithLibcrypto)
{
    for (int len = 1; len <= 56; ++len) {
        std::vector<std::uint8_t> key(static_cast<std::size_t>(len));
        std::uint8_t block[8], theirs[8];
        ASSERT_EQ(RAND_bytes(key.data(), len), 1);
        ASSERT_EQ(RAND_bytes(block, 8), 1);
        // libcrypto keeps its own Blowfish as a deprecated call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        BF_KEY bf;
        BF_set_key(&bf, len, key.data());
        BF_ecb_encrypt(block, theirs, &bf, BF_ENCRYPT);
#pragma GCC diagnostic pop
        EXPECT_EQ(EncryptHex(key, std::vector<std::uint8_t>(block, block + 8)), HexOf(theirs, 8)) << len;
    }
}

// The test values of Go's x/crypto bcrypt_pbkdf (made with OpenBSD's), one
// of 88 bytes, which strides three output blocks.
TEST(AgeBcryptPbkdf, PublishedVectors)
{
    std::uint8_t pass[64], salt[64], hash[32];
    for (int i = 0; i < 64; ++i) {
        pass[i] = static_cast<std::uint8_t>(i);
        salt[i] = static_cast<std::uint8_t>(i + 64);
    }
    age::BcryptHashOnce(pass, salt, hash);
    EXPECT_EQ(HexOf(hash, 32), "87904870EEF9DEDDF8E7611A140106E6AAF1A363D9A2C504DB356443721EB555");

    struct Vector {
        unsigned rounds;
        std::string pass, salt, key;
    };
    const Vector vectors[] = {
        {12, "password", "salt", "1AE42C05D487BC02F64921A4EBE4EA93BCACFE135FDA99974C06B7B01FAE149A"},
        {3, std::string("passwordy\0PASSWORD\0", 19), std::string("salty\0SALT\0", 11),
         "7F310BD3E78C3280C59CE4595211A2928E8D4EC744C1ED2EFC9F764E3388E0AD"},
        {8, "секретное слово", "посолить немножко",
         "8DF43FC6FE131FC47F0C9E39224BD94C70B6FCC8EE8135FADDF61156E6CB2733EA765F315A3E1E4AFC35BF8687D189254C1E05A6"
         "FE80C0617F9183D67260D6A115C6C94E3603E2303FBB43A76A64523FFDA686B1D4518543"},
    };
    for (const Vector& v : vectors) {
        std::vector<std::uint8_t> key(v.key.size() / 2);
        ASSERT_TRUE(age::BcryptPbkdf(reinterpret_cast<const std::uint8_t*>(v.pass.data()), v.pass.size(),
                                     reinterpret_cast<const std::uint8_t*>(v.salt.data()), v.salt.size(), v.rounds,
                                     key.data(), key.size()));
        EXPECT_EQ(HexOf(key.data(), key.size()), v.key) << v.rounds << " rounds";
    }

    // Every copy this processor runs gives the same key (a copy is its own
    // machine code; the one above is only the widest).
    const Vector& v = vectors[1];
    for (const age::VectorWidth width : {age::VectorWidth::Sse2, age::VectorWidth::Avx2}) {
        SCOPED_TRACE(static_cast<int>(width));
        std::vector<std::uint8_t> key(v.key.size() / 2);
        const bool derived = age::BcryptPbkdfCopy(width, reinterpret_cast<const std::uint8_t*>(v.pass.data()),
                                                  v.pass.size(), reinterpret_cast<const std::uint8_t*>(v.salt.data()),
                                                  v.salt.size(), v.rounds, key.data(), key.size());
        EXPECT_EQ(derived, age::CanRun(width));
        if (derived) {
            EXPECT_EQ(HexOf(key.data(), key.size()), v.key);
        }
    }

    // What no key derivation should take: an empty passphrase or salt, no
    // round, no or too much output.
    std::uint8_t out[48];
    const auto* p = reinterpret_cast<const std::uint8_t*>("pw");
    EXPECT_FALSE(age::BcryptPbkdf(p, 0, p, 2, 1, out, 48));
    EXPECT_FALSE(age::BcryptPbkdf(p, 2, p, 0, 1, out, 48));
    EXPECT_FALSE(age::BcryptPbkdf(p, 2, p, 2, 0, out, 48));
    EXPECT_FALSE(age::BcryptPbkdf(p, 2, p, 2, 1, out, 0));
    std::vector<std::uint8_t> big(1025);
    EXPECT_FALSE(age::BcryptPbkdf(p, 2, p, 2, 1, big.data(), big.size()));
}

}  // namespace

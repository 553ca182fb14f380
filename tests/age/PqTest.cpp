// The post-quantum keys from the bottom up: ML-KEM-768 against the public
// vectors and the accumulated check, X-Wing and HPKE against their drafts'
// vectors, the age keys and stanza against the format's example and broken
// stanzas, and ML-KEM-768 and X-Wing byte for byte against
// @noble/post-quantum.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "age/Base64.h"
#include "age/Decryptor.h"
#include "age/Encryptor.h"
#include "age/Io.h"
#include "age/Scrypt.h"
#include "age/Bech32.h"
#include "age/Hpke.h"
#include "age/Keys.h"
#include "age/X25519.h"
#include "age/MlKem768.h"
#include "age/PqKeys.h"
#include "age/XWing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using age::KemResult;
namespace mlkem = age::mlkem768;

const std::string kVectors = VEILBOX_PQ_VECTORS;

Bytes Hex(const std::string& hex)
{
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::string ToHex(const std::uint8_t* p, std::size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

// "name = value" lines; a blank line starts the next record.
using Record = std::map<std::string, std::string>;
std::vector<Record> ReadRecords(const std::string& path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::vector<Record> out(1);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t eq = line.find(" = ");
        if (eq == std::string::npos) {
            if (!out.back().empty()) out.emplace_back();
            continue;
        }
        out.back()[line.substr(0, eq)] = line.substr(eq + 3);
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

Bytes Shake(const EVP_MD* md, const Bytes& in, std::size_t size)
{
    Bytes out(size);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EXPECT_EQ(EVP_DigestInit_ex2(ctx.get(), md, nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(ctx.get(), in.data(), in.size()), 1);
    EXPECT_EQ(EVP_DigestFinalXOF(ctx.get(), out.data(), size), 1);
    return out;
}

struct MlKemKeys {
    Bytes ek = Bytes(mlkem::kEncapsulationKeySize), dk = Bytes(mlkem::kDecapsulationKeySize);
};
struct Encapsulated {
    Bytes ct = Bytes(mlkem::kCiphertextSize), ss = Bytes(32);
};

MlKemKeys KeyGen(const Bytes& seed)
{
    MlKemKeys k;
    EXPECT_TRUE(mlkem::KeyGen(seed.data(), k.ek.data(), k.dk.data()));
    return k;
}

Encapsulated Encaps(const Bytes& ek, const Bytes& m)
{
    Encapsulated e;
    EXPECT_EQ(mlkem::Encaps(ek.data(), m.data(), e.ct.data(), e.ss.data()), KemResult::Ok);
    return e;
}

Bytes Decaps(const Bytes& dk, const Bytes& ct)
{
    Bytes ss(32);
    EXPECT_EQ(mlkem::Decaps(dk.data(), ct.data(), ss.data()), KemResult::Ok);
    return ss;
}

// --- ML-KEM-768 --------------------------------------------------------------

TEST(MlKem768, IntermediateValuesFromItsOwnKeys)
{
    auto r = ReadRecords(kVectors + "/ml-kem-768/intermediate.txt").at(0);
    const Encapsulated e = Encaps(Hex(r.at("ek")), Hex(r.at("m")));
    EXPECT_EQ(ToHex(e.ct), r.at("c"));
    EXPECT_EQ(ToHex(e.ss), r.at("K"));
    EXPECT_EQ(ToHex(Decaps(Hex(r.at("dk")), e.ct)), r.at("K"));

    // A[0, 0] from rho || 0 || 0, whatever the first SHAKE-128 draw: three
    // bytes (a new, longer draw for almost every coefficient), one block,
    // and the usual five.
    // Written "{coefficients} = their 12-bit encoding".
    const std::string& entry = r.at("A[0, 0]");
    const std::string expected = entry.substr(0, entry.find('}') + 1);
    Bytes seed = Hex(r.at("ρ"));
    seed.push_back(0);
    seed.push_back(0);
    for (const std::size_t draw : {3u, 168u, 840u}) {
        std::uint16_t a[256];
        ASSERT_TRUE(mlkem::detail::SampleNtt(seed.data(), draw, a));
        std::string got = "{";
        for (int i = 0; i < 256; ++i) got += (i ? ", " : "") + std::to_string(a[i]);
        EXPECT_EQ(got + "}", expected) << "first draw " << draw;
    }
}

// The final standard's vectors: a key whose matrix needs more SHAKE-128
// output than usual, and a ciphertext whose implicit rejection goes wrong
// if the comparison stops at a zero byte.
TEST(MlKem768, FinalStandardVectors)
{
    for (const char* file : {"unluckysample.txt", "strcmp.txt"}) {
        SCOPED_TRACE(file);
        for (const Record& r : ReadRecords(kVectors + "/ml-kem-768/" + file)) {
            if (r.count("d")) {
                const MlKemKeys k = KeyGen(Hex(r.at("d") + r.at("z")));
                EXPECT_EQ(ToHex(k.ek), r.at("ek"));
                EXPECT_EQ(ToHex(k.dk), r.at("dk"));
                const Encapsulated e = Encaps(k.ek, Hex(r.at("m")));
                EXPECT_EQ(ToHex(e.ct), r.at("c"));
                EXPECT_EQ(ToHex(e.ss), r.at("K"));
            }
            EXPECT_EQ(ToHex(Decaps(Hex(r.at("dk")), Hex(r.at("c")))), r.at("K"));
        }
    }
}

TEST(MlKem768, EveryKeyOfTheModulusFileIsRefused)
{
    gzFile f = gzopen((kVectors + "/ml-kem-768/modulus.txt.gz").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buf[65536];
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    std::istringstream lines(text);
    std::size_t keys = 0;
    Encapsulated e;
    const Bytes m(32, 7);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        const Bytes ek = Hex(line);
        ASSERT_EQ(ek.size(), mlkem::kEncapsulationKeySize);
        EXPECT_FALSE(mlkem::CheckEncapsulationKey(ek.data())) << "line " << keys + 1;
        EXPECT_EQ(mlkem::Encaps(ek.data(), m.data(), e.ct.data(), e.ss.data()), KemResult::BadKey);
        ++keys;
    }
    EXPECT_GT(keys, 0u);
    // The same check passes a key whose every coefficient is below q.
    auto good = ReadRecords(kVectors + "/ml-kem-768/unluckysample.txt").at(0);
    EXPECT_TRUE(mlkem::CheckEncapsulationKey(Hex(good.at("ek")).data()));
}

// Implicit rejection gives SHAKE-256(z || c) for a ciphertext that does not
// re-encrypt to itself, wherever it was changed; a decapsulation key whose
// stored hash of the public half does not match is refused.
TEST(MlKem768, ImplicitRejectionAndTheKeyHashCheck)
{
    const MlKemKeys k = KeyGen(Bytes(64, 0x42));
    const Encapsulated e = Encaps(k.ek, Bytes(32, 0x17));
    const Bytes z(k.dk.end() - 32, k.dk.end());
    for (const std::size_t at : {0u, 543u, 959u, 960u, 1087u}) {
        Bytes ct = e.ct;
        ct[at] ^= 0x80;
        Bytes in = z;
        in.insert(in.end(), ct.begin(), ct.end());
        EXPECT_EQ(ToHex(Decaps(k.dk, ct)), ToHex(Shake(EVP_shake256(), in, 32))) << "byte " << at;
    }
    EXPECT_EQ(Decaps(k.dk, e.ct), e.ss);
    Bytes dk = k.dk;
    dk[2336] ^= 1;  // the stored H(ek)
    Bytes ss(32);
    EXPECT_EQ(mlkem::Decaps(dk.data(), e.ct.data(), ss.data()), KemResult::BadKey);
}

// Compress without a division: every input against round(2^d x / q) and
// round(q y / 2^d) computed with one.
TEST(MlKem768, CompressAndDecompressMatchTheRoundedQuotients)
{
    const std::uint32_t q = 3329;
    for (const int d : {1, 4, 10, 11}) {
        for (std::uint32_t x = 0; x < q; ++x) {
            const std::uint32_t expected = ((x << (d + 1)) + q) / (2 * q) % (1u << d);
            ASSERT_EQ(mlkem::detail::Compress(static_cast<std::uint16_t>(x), d), expected) << "d " << d << " x " << x;
        }
        for (std::uint32_t y = 0; y < (1u << d); ++y) {
            const std::uint32_t expected = (2 * q * y + (1u << d)) >> (d + 1);
            ASSERT_EQ(mlkem::detail::Decompress(static_cast<std::uint16_t>(y), d), expected) << "d " << d << " y " << y;
        }
    }
}

// The check accumulated over random tests: one SHAKE-128 of the empty
// string is the source of d, z, m and an invalid ciphertext for each test;
// a second SHAKE-128 takes ek, dk, ct, K and the rejection secret.
TEST(MlKem768, AccumulatedTests)
{
    // The sanitized twin runs fewer, as the environment tells it.
    const char* count = std::getenv("VEILBOX_MLKEM_ACCUMULATED_TESTS");
    const std::size_t tests = count ? std::strtoul(count, nullptr, 10) : VEILBOX_MLKEM_ACCUMULATED_TESTS;
    const std::map<std::size_t, std::string> expected = {
        {100, VEILBOX_MLKEM_ACCUMULATED_100},
        {10000, "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1"},
    };
    ASSERT_TRUE(expected.count(tests)) << tests;
    constexpr std::size_t kDraw = 32 + 32 + 32 + mlkem::kCiphertextSize;
    // OpenSSL 3.0 reads a SHAKE output in one call only, so the whole
    // stream is drawn at once.
    const Bytes stream = Shake(EVP_shake128(), {}, tests * kDraw);
    ASSERT_EQ(ToHex(stream.data(), 16), "7f9c2ba4e88f827d616045507605853e");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> acc(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    ASSERT_EQ(EVP_DigestInit_ex2(acc.get(), EVP_shake128(), nullptr), 1);
    std::uint8_t ek[mlkem::kEncapsulationKeySize], dk[mlkem::kDecapsulationKeySize], ct[mlkem::kCiphertextSize],
        k[32], k2[32], rejected[32];
    for (std::size_t t = 0; t < tests; ++t) {
        const std::uint8_t* draw = stream.data() + t * kDraw;
        ASSERT_TRUE(mlkem::KeyGen(draw, ek, dk));
        ASSERT_EQ(mlkem::Encaps(ek, draw + 64, ct, k), KemResult::Ok);
        ASSERT_EQ(mlkem::Decaps(dk, ct, k2), KemResult::Ok);
        ASSERT_EQ(std::memcmp(k, k2, 32), 0) << "test " << t;
        ASSERT_EQ(mlkem::Decaps(dk, draw + 96, rejected), KemResult::Ok);
        for (const auto& [p, n] : {std::pair<const std::uint8_t*, std::size_t>{ek, sizeof ek}, {dk, sizeof dk},
                                   {ct, sizeof ct}, {k, sizeof k}, {rejected, sizeof rejected}})
            ASSERT_EQ(EVP_DigestUpdate(acc.get(), p, n), 1);
    }
    std::uint8_t out[32];
    ASSERT_EQ(EVP_DigestFinalXOF(acc.get(), out, sizeof out), 1);
    EXPECT_EQ(ToHex(out, sizeof out), expected.at(tests)) << tests << " tests";
}

// --- X-Wing and HPKE -----------------------------------------------------------

TEST(XWing, DraftVectors)
{
    for (const Record& r : ReadRecords(kVectors + "/xwing/xwing.txt")) {
        Bytes pk(age::xwing::kPublicKeySize), ct(age::xwing::kCiphertextSize), ss(32), back(32);
        ASSERT_TRUE(age::xwing::PublicKey(Hex(r.at("sk")).data(), pk.data()));
        EXPECT_EQ(ToHex(pk), r.at("pk"));
        ASSERT_EQ(age::xwing::Encapsulate(pk.data(), Hex(r.at("eseed")).data(), ct.data(), ss.data()), KemResult::Ok);
        EXPECT_EQ(ToHex(ct), r.at("ct"));
        EXPECT_EQ(ToHex(ss), r.at("ss"));
        ASSERT_EQ(age::xwing::Decapsulate(Hex(r.at("sk")).data(), ct.data(), back.data()), KemResult::Ok);
        EXPECT_EQ(ToHex(back), r.at("ss"));
    }
}

// An X25519 value of low order (here 0 and 1) is refused in a public key
// and in a ciphertext, as libcrypto and the peers do; a damaged ML-KEM part
// decapsulates to another secret.
TEST(XWing, LowOrderX25519ValuesAreRefused)
{
    const Bytes sk(32, 9);
    Bytes pk(age::xwing::kPublicKeySize), ct(age::xwing::kCiphertextSize), ss(32), back(32);
    ASSERT_TRUE(age::xwing::PublicKey(sk.data(), pk.data()));
    ASSERT_EQ(age::xwing::Encapsulate(pk.data(), ct.data(), ss.data()), KemResult::Ok);
    for (const std::uint8_t u : {0, 1}) {
        Bytes lowPk = pk, lowCt = ct;
        std::fill(lowPk.end() - 32, lowPk.end(), 0);
        std::fill(lowCt.end() - 32, lowCt.end(), 0);
        lowPk.end()[-32] = lowCt.end()[-32] = u;
        Bytes c2(ct.size());
        EXPECT_EQ(age::xwing::Encapsulate(lowPk.data(), c2.data(), ss.data()), KemResult::BadKey) << int(u);
        EXPECT_EQ(age::xwing::Decapsulate(sk.data(), lowCt.data(), back.data()), KemResult::BadCiphertext) << int(u);
    }
    Bytes damaged = ct;
    damaged[10] ^= 1;
    ASSERT_EQ(age::xwing::Decapsulate(sk.data(), damaged.data(), back.data()), KemResult::Ok);
    EXPECT_NE(back, ss);
}

// The HPKE vector of KEM 0x647a with HKDF-SHA256 and ChaCha20-Poly1305:
// the recipient's key from its seed, the encapsulation from ikmE, the key
// schedule, and the first sealed message.
TEST(Hpke, DraftVectorForTheAgeSuite)
{
    const Record r = ReadRecords(kVectors + "/xwing/hpke-base-xwing-hkdfsha256-chacha20poly1305.txt").at(0);
    const Bytes sk = Hex(r.at("skRm")), ikmE = Hex(r.at("ikmE")), infoBytes = Hex(r.at("info")),
                aadBytes = Hex(r.at("aad")), pt = Hex(r.at("pt"));
    const std::string info(infoBytes.begin(), infoBytes.end()), aad(aadBytes.begin(), aadBytes.end());
    Bytes pk(age::xwing::kPublicKeySize), enc(age::hpke::kEncSize), ss(32);
    ASSERT_TRUE(age::xwing::PublicKey(sk.data(), pk.data()));
    EXPECT_EQ(ToHex(pk), r.at("pkRm"));
    ASSERT_EQ(age::xwing::Encapsulate(pk.data(), ikmE.data(), enc.data(), ss.data()), KemResult::Ok);
    EXPECT_EQ(ToHex(enc), r.at("enc"));
    EXPECT_EQ(ToHex(ss), r.at("shared_secret"));

    age::hpke::Context c;
    ASSERT_TRUE(age::hpke::KeySchedule(ss.data(), info, c));
    EXPECT_EQ(ToHex(c.key, sizeof c.key), r.at("key"));
    EXPECT_EQ(ToHex(c.baseNonce, sizeof c.baseNonce), r.at("base_nonce"));
    EXPECT_EQ(ToHex(c.exporterSecret, sizeof c.exporterSecret), r.at("exporter_secret"));

    Bytes sealed(pt.size() + age::hpke::kTagSize), enc2(enc.size()), opened(pt.size());
    ASSERT_EQ(age::hpke::SealBase(pk.data(), ikmE.data(), info, aad, pt.data(), pt.size(), enc2.data(), sealed.data()),
              KemResult::Ok);
    EXPECT_EQ(enc2, enc);
    EXPECT_EQ(ToHex(sealed), r.at("ct"));
    EXPECT_EQ(age::hpke::OpenBase(enc.data(), sk.data(), info, aad, sealed.data(), sealed.size(), opened.data()),
              KemResult::Ok);
    EXPECT_EQ(opened, pt);
    // Another info or aad derives another key or tag.
    EXPECT_EQ(age::hpke::OpenBase(enc.data(), sk.data(), info + "x", aad, sealed.data(), sealed.size(), opened.data()),
              KemResult::Unopened);
    EXPECT_EQ(age::hpke::OpenBase(enc.data(), sk.data(), info, "", sealed.data(), sealed.size(), opened.data()),
              KemResult::Unopened);
}

// --- The age keys and stanza ---------------------------------------------------

Bytes Seed(std::uint8_t b) { return Bytes(32, b); }

age::Stanza ExampleStanza(const Record& r)
{
    age::Stanza s;
    std::istringstream words(r.at("stanza"));
    for (std::string w; words >> w;) s.args.push_back(w);
    s.body = *age::base64::DecodeRaw(r.at("body"));
    return s;
}

// The format's example identity gives its example recipient (1,959
// characters of Bech32, past the 90 of BIP 173), both encode back, and the
// example stanza opens with the identity.
TEST(PqKeys, FormatExampleKeysAndStanza)
{
    const Record r = ReadRecords(kVectors + "/xwing/age-example.txt").at(0);
    auto id = age::PqIdentity::Parse(r.at("identity"));
    ASSERT_TRUE(id);
    EXPECT_EQ(age::View(id->Encode()), r.at("identity"));
    EXPECT_EQ(id->Recipient().Encode(), r.at("recipient"));
    auto rec = age::PqRecipient::Parse(r.at("recipient"));
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->PublicKey(), id->Recipient().PublicKey());

    age::SecretBytes fileKey;
    const age::Status s = age::UnwrapPq(ExampleStanza(r), *id, fileKey);
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(fileKey.size(), age::kFileKeySize);
    auto other = age::PqIdentity::FromSeed(Seed(1).data());
    ASSERT_TRUE(other);
    EXPECT_TRUE(age::UnwrapPq(ExampleStanza(r), *other, fileKey).ok());
    EXPECT_TRUE(fileKey.empty());
}

TEST(PqKeys, TextFormsAreStrict)
{
    auto id = age::PqIdentity::FromSeed(Seed(3).data());
    ASSERT_TRUE(id);
    const std::string idText(age::View(id->Encode())), recText = id->Recipient().Encode();
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    EXPECT_EQ(idText.rfind("AGE-SECRET-KEY-PQ-1", 0), 0u);
    EXPECT_EQ(recText.rfind("age1pq1", 0), 0u);
    EXPECT_TRUE(age::PqIdentity::Parse(idText));
    EXPECT_TRUE(age::PqRecipient::Parse(recText));
    EXPECT_FALSE(age::PqIdentity::Parse(lower(idText)));   // identities are upper case
    EXPECT_FALSE(age::PqRecipient::Parse(upper(recText)));  // recipients lower case
    EXPECT_FALSE(age::PqRecipient::Parse(recText.substr(0, recText.size() - 1)));
    EXPECT_FALSE(age::PqRecipient::Parse(idText));
    EXPECT_FALSE(age::PqIdentity::Parse(recText));
    // Neither kind is taken for the X25519 one, nor the other way round.
    EXPECT_FALSE(age::X25519Recipient::Parse(recText));
    EXPECT_FALSE(age::X25519Identity::Parse(idText));
    auto x = age::X25519Identity::FromSecret(Seed(3).data());
    EXPECT_FALSE(age::PqRecipient::Parse(x->Recipient().Encode()));
    EXPECT_FALSE(age::PqIdentity::Parse(age::View(x->Encode())));

    // A key of 1,215 bytes, one failing the modulus check, one with an
    // X25519 part of low order: valid Bech32, refused as keys.
    const std::vector<std::uint8_t> pk = id->Recipient().PublicKey();
    std::vector<std::uint8_t> shortKey(pk.begin(), pk.end() - 1), modulus = pk, lowOrder = pk;
    modulus[0] = 0xFF;
    modulus[1] |= 0x0F;  // the first coefficient 4095
    std::fill(lowOrder.end() - 32, lowOrder.end(), 0);
    for (const auto* key : {&shortKey, &modulus, &lowOrder})
        EXPECT_FALSE(age::PqRecipient::Parse(age::View(age::bech32::Encode("age1pq", key->data(), key->size()))));
}

// A stanza for this identity, and what becomes of each kind of damage: an
// error for a stanza that breaks the rules, nothing (not this identity's)
// for one of another type or one that does not open.
// The kind behind the key interfaces: the parsers choose it by its prefix,
// a file for two post-quantum recipients opens with either identity, and
// one that would also be for a classic key or a passphrase is refused
// before anything is written.
TEST(PqKeys, AKindBehindTheKeyInterfaces)
{
    auto a = age::PqIdentity::FromSeed(Seed(5).data());
    auto b = age::PqIdentity::FromSeed(Seed(6).data());
    auto x = age::X25519Identity::FromSecret(Seed(7).data());
    ASSERT_TRUE(a && b && x);
    const std::string aKey = a->Recipient().Encode();
    age::RecipientPtr ra, rb, rx;
    ASSERT_TRUE(age::ParseRecipient(aKey, ra).ok());
    ASSERT_TRUE(age::ParseRecipient(b->Recipient().Encode(), rb).ok());
    ASSERT_TRUE(age::ParseRecipient(x->Recipient().Encode(), rx).ok());
    EXPECT_EQ(ra->Encode(), aKey);
    EXPECT_EQ(ra->Labels(), std::vector<std::string>{"postquantum"});
    EXPECT_TRUE(rx->Labels().empty());

    std::vector<age::IdentityPtr> ids;
    const std::string file = "# keys\r\n" + std::string(age::View(b->Encode())) + "\r\n" +
                             std::string(age::View(x->Encode())) + "\n";
    ASSERT_TRUE(age::ParseIdentities(file, ids).ok());
    ASSERT_EQ(ids.size(), 2u);
    std::vector<age::RecipientPtr> own;
    ASSERT_TRUE(ids[0]->Recipients(own).ok());
    EXPECT_EQ(own.at(0)->Encode(), b->Recipient().Encode());

    // A key of the wrong side says so.
    age::RecipientPtr r;
    EXPECT_EQ(age::ParseRecipient(age::View(a->Encode()), r).message,
              "is a secret key, not a public key (a recipient)");
    EXPECT_EQ(age::ParseIdentities(aKey + "\n", ids).message,
              "line 1 is a public key (a recipient), not a secret key");

    const std::string plain = "for two post-quantum keys";
    auto encrypt = [&](std::vector<age::RecipientPtr> to, std::string& out) {
        age::StringSink sink;
        age::Encryptor enc(sink);
        age::EncryptOptions o;
        o.recipients = std::move(to);
        age::Status s = enc.Begin(o);
        if (s.ok()) s = enc.Write(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
        if (s.ok()) s = enc.Finish();
        out = sink.bytes;
        return s;
    };
    std::string locked;
    ASSERT_TRUE(encrypt({ra, rb}, locked).ok());
    for (const auto* id : {&*a, &*b}) {
        age::MemorySource source(locked);
        age::Decryptor reader(source);
        age::DecryptOptions o;
        o.identities = {std::make_shared<age::PqIdentity>(*id)};
        ASSERT_TRUE(reader.ReadHeader().ok());
        ASSERT_TRUE(reader.Unlock(o).ok());
        std::string got(100, '\0');
        std::size_t n = 0;
        ASSERT_TRUE(reader.Read(reinterpret_cast<std::uint8_t*>(got.data()), got.size(), n).ok());
        EXPECT_EQ(got.substr(0, n), plain);
    }

    const auto passphrase = std::make_shared<age::ScryptRecipient>(age::SecretFrom("a passphrase"), 2);
    struct Case {
        const char* what;
        std::vector<age::RecipientPtr> recipients;
        const char* message;
    };
    const char* mixed = "post-quantum recipients (age1pq1...) cannot share a file with classic ones (age1... or ssh "
                        "keys), whose stanzas a quantum computer could open";
    const char* alone = "these recipients cannot share a file (a passphrase stands alone)";
    for (const Case& c : {Case{"classic after", {ra, rb, rx}, mixed}, Case{"classic first", {rx, ra}, mixed},
                          Case{"passphrase", {ra, passphrase}, alone}}) {
        SCOPED_TRACE(c.what);
        const age::Status s = encrypt(c.recipients, locked);
        EXPECT_EQ(s.code, age::Code::Usage);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(locked, "");
    }
}

TEST(PqKeys, WrapUnwrapAndBrokenStanzas)
{
    auto id = age::PqIdentity::FromSeed(Seed(5).data());
    ASSERT_TRUE(id);
    age::SecretBytes fileKey(age::kFileKeySize);
    for (std::size_t i = 0; i < fileKey.size(); ++i) fileKey[i] = static_cast<std::uint8_t>(0xA0 + i);
    age::Stanza good;
    ASSERT_TRUE(age::WrapPq(fileKey, id->Recipient(), good).ok());
    ASSERT_EQ(good.args.size(), 2u);
    EXPECT_EQ(good.args[0], "mlkem768x25519");
    EXPECT_EQ(good.args[1].size(), 1494u);
    EXPECT_EQ(good.body.size(), 32u);

    const Bytes enc = *age::base64::DecodeRaw(good.args[1]);
    auto encodeEnc = [](Bytes e) { return age::base64::EncodeRaw(e); };
    struct Case {
        const char* name;
        std::function<void(age::Stanza&)> damage;
        bool error;  // Code::Header; otherwise ok with no file key
    };
    const std::vector<Case> cases = {
        {"intact", [](age::Stanza&) {}, false},
        {"short encapsulation", [&](age::Stanza& s) { s.args[1] = encodeEnc(Bytes(enc.begin(), enc.end() - 1)); }, true},
        {"long encapsulation", [&](age::Stanza& s) { Bytes e = enc; e.push_back(0); s.args[1] = encodeEnc(e); }, true},
        {"extra argument", [](age::Stanza& s) { s.args.push_back("x"); }, true},
        {"missing argument", [](age::Stanza& s) { s.args.pop_back(); }, true},
        {"non-canonical base64", [](age::Stanza& s) { s.args[1].back() = s.args[1].back() == 'B' ? 'C' : 'B'; }, true},
        {"padded base64", [](age::Stanza& s) { s.args[1] += "=="; }, true},
        {"body of 31 bytes", [](age::Stanza& s) { s.body.pop_back(); }, true},
        {"body of 33 bytes", [](age::Stanza& s) { s.body.push_back(0); }, true},
        {"X25519 share of low order", [&](age::Stanza& s) { Bytes e = enc; std::fill(e.end() - 32, e.end(), 0); s.args[1] = encodeEnc(e); }, true},
        {"upper-case label", [](age::Stanza& s) { s.args[0] = "MLKEM768X25519"; }, false},
        {"another type", [](age::Stanza& s) { s.args[0] = "X25519"; }, false},
        {"ML-KEM part corrupted", [&](age::Stanza& s) { Bytes e = enc; e[100] ^= 4; s.args[1] = encodeEnc(e); }, false},
        {"X25519 part corrupted", [&](age::Stanza& s) { Bytes e = enc; e[1100] ^= 4; s.args[1] = encodeEnc(e); }, false},
        {"body corrupted", [](age::Stanza& s) { s.body[0] ^= 1; }, false},
    };
    for (const Case& c : cases) {
        age::Stanza s = good;
        c.damage(s);
        age::SecretBytes got(3, 0xEE);  // cleared on every outcome
        const age::Status st = age::UnwrapPq(s, *id, got);
        if (c.error) {
            EXPECT_EQ(st.code, age::Code::Header) << c.name << ": " << st.message;
            EXPECT_TRUE(got.empty()) << c.name;
        } else if (std::string(c.name) == "intact") {
            ASSERT_TRUE(st.ok()) << st.message;
            EXPECT_EQ(got, fileKey);
        } else {
            EXPECT_TRUE(st.ok()) << c.name << ": " << st.message;
            EXPECT_TRUE(got.empty()) << c.name;
        }
    }
}

// --- Against @noble/post-quantum ----------------------------------------------

// Runs the Node script with the requests on its input; one answer a line.
std::vector<std::vector<std::string>> AskNoble(const std::string& requests)
{
    const std::string dir = VEILBOX_NODE_DIR;
    EXPECT_TRUE(std::ifstream(dir + "/node_modules/@noble/post-quantum/package.json"))
        << "the cross-check needs @noble/post-quantum: run scripts/install-node-deps.sh";
    std::string pattern = (std::filesystem::temp_directory_path() / "veilbox-pq-requests-XXXXXX").string();
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
    close(fd);
    std::FILE* p = popen(("node '" + dir + "/pq-crosscheck.mjs' < '" + std::string(path.data()) + "'").c_str(), "r");
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << "node failed";
    unlink(path.data());
    std::vector<std::vector<std::string>> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        answers.emplace_back();
        for (std::string w; words >> w;) answers.back().push_back(w);
    }
    return answers;
}

// ML-KEM-768 and X-Wing from fixed seeds: every key, ciphertext and secret
// byte for byte, including ML-KEM's rejection secret for a flipped byte.
TEST(PqCrossCheck, NobleAgreesByteForByte)
{
    constexpr int kRounds = 12;
    auto pattern = [](int round, std::size_t size, std::uint8_t salt) {
        Bytes seed(size);
        if (round == 0) return seed;                                     // all zeros
        if (round == 1) return Bytes(size, 0xFF);                        // all ones
        Bytes in = {static_cast<std::uint8_t>(round), salt};
        return Shake(EVP_shake256(), in, size);
    };
    std::string requests;
    for (int i = 0; i < kRounds; ++i) {
        requests += "mlkem " + ToHex(pattern(i, 64, 1)) + " " + ToHex(pattern(i, 32, 2)) + " " +
                    std::to_string(i * 97 % 1088) + "\n";
        requests += "xwing " + ToHex(pattern(i, 32, 3)) + " " + ToHex(pattern(i, 64, 4)) + "\n";
    }
    const auto answers = AskNoble(requests);
    ASSERT_EQ(answers.size(), 2u * kRounds);
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const auto& a = answers[2 * i];
        ASSERT_EQ(a.size(), 5u);
        const MlKemKeys k = KeyGen(pattern(i, 64, 1));
        EXPECT_EQ(ToHex(k.ek), a[0]);
        EXPECT_EQ(ToHex(k.dk), a[1]);
        const Encapsulated e = Encaps(k.ek, pattern(i, 32, 2));
        EXPECT_EQ(ToHex(e.ct), a[2]);
        EXPECT_EQ(ToHex(e.ss), a[3]);
        Bytes flipped = e.ct;
        flipped[static_cast<std::size_t>(i * 97 % 1088)] ^= 1;
        EXPECT_EQ(ToHex(Decaps(k.dk, flipped)), a[4]);

        const auto& x = answers[2 * i + 1];
        ASSERT_EQ(x.size(), 4u);
        const Bytes sk = pattern(i, 32, 3);
        Bytes pk(age::xwing::kPublicKeySize), ct(age::xwing::kCiphertextSize), ss(32), back(32);
        ASSERT_TRUE(age::xwing::PublicKey(sk.data(), pk.data()));
        EXPECT_EQ(ToHex(pk), x[0]);
        ASSERT_EQ(age::xwing::Encapsulate(pk.data(), pattern(i, 64, 4).data(), ct.data(), ss.data()), KemResult::Ok);
        EXPECT_EQ(ToHex(ct), x[1]);
        EXPECT_EQ(ToHex(ss), x[2]);
        ASSERT_EQ(age::xwing::Decapsulate(sk.data(), ct.data(), back.data()), KemResult::Ok);
        EXPECT_EQ(ToHex(back), x[3]);
    }
}

}  // namespace

// SSH keys as recipients and identities: public key lines, the private key
// files ssh-keygen and libcrypto write (tests/age/ssh, made once), a locked
// key's passphrase asked only for a stanza of that key, and files locked to
// each kind opened again.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "age/Age.h"
#include "age/Base64.h"
#include "BrokenFixture.h"
#include "age/Crypto.h"
#include "age/SshWire.h"

namespace {

using age::Code;

std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(VEILBOX_AGE_SSH_DIR "/") + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
// "TYPE BASE64" of a public key line, without its comment.
std::string KeyPart(const std::string& line) { return line.substr(0, line.find(' ', line.find(' ') + 1)); }

constexpr char kPassphrase[] = "fixture passphrase";

// A passphrase source that counts how often it is asked.
struct Asker {
    std::string answer = kPassphrase;
    int asked = 0;
    age::IdentitySource Source(const std::string& name)
    {
        return {name, [this](age::SecretBytes& out) {
                    ++asked;
                    out = age::SecretFrom(answer);
                    return age::Status::Ok();
                }};
    }
};

std::string Encrypt(const std::vector<age::RecipientPtr>& to, const std::string& plain)
{
    age::StringSink sink;
    age::Encryptor enc(sink);
    age::EncryptOptions eo;
    eo.recipients = to;
    EXPECT_TRUE(enc.Begin(eo).ok());
    EXPECT_TRUE(enc.Write(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()).ok());
    EXPECT_TRUE(enc.Finish().ok());
    return sink.bytes;
}

age::Status Decrypt(const std::string& file, const std::vector<age::IdentityPtr>& ids, std::string* plain = nullptr)
{
    age::MemorySource src(file);
    age::Decryptor dec(src);
    age::DecryptOptions d;
    d.identities = ids;
    age::Status s = dec.ReadHeader();
    if (s.ok()) s = dec.Unlock(d);
    std::vector<std::uint8_t> buf(1 << 16);
    while (s.ok()) {
        std::size_t got = 0;
        s = dec.Read(buf.data(), buf.size(), got);
        if (got == 0) break;
        if (plain) plain->append(reinterpret_cast<const char*>(buf.data()), got);
    }
    return s;
}

age::RecipientPtr Recipient(const std::string& line)
{
    age::RecipientPtr r;
    const age::Status s = age::ParseRecipient(line, r);
    EXPECT_TRUE(s.ok()) << line << ": " << s.message;
    return r;
}

// Every key file kind: it reads, names the public key of its .pub file,
// opens a file locked to that public key and, when locked, asks for its
// passphrase once, at the first file for it, and not for another's.
TEST(AgeSsh, KeyFilesOpenWhatTheirPublicKeysLock)
{
    struct Case {
        const char* file;
        const char* pub;
        bool locked;
    };
    const Case cases[] = {
        {"ed25519", "ed25519.pub", false},        {"rsa", "rsa.pub", false},
        {"ed25519_ctr", "ed25519_ctr.pub", true}, {"ed25519_cbc", "ed25519_cbc.pub", true},
        {"rsa_ctr", "rsa_ctr.pub", true},         {"rsa_pkcs8", "rsa.pub", false},
        {"rsa_pem", "rsa.pub", false},            {"ed25519_pkcs8", "ed25519_pkcs8.pub", false},
    };
    const std::string plain = brokenfixture::Plain(70000);
    const std::string forOther = Encrypt({Recipient(FirstLine(Fixture("ed25519_pkcs8.pub")))}, plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Asker asker;
        std::vector<age::IdentityPtr> ids;
        const age::Status parsed = age::ParseIdentities(Fixture(c.file), ids, asker.Source(c.file));
        ASSERT_TRUE(parsed.ok()) << parsed.message;
        ASSERT_EQ(ids.size(), 1u);
        std::vector<age::RecipientPtr> own;
        ASSERT_TRUE(ids[0]->Recipients(own).ok());
        const std::string pubLine = FirstLine(Fixture(c.pub));
        EXPECT_EQ(KeyPart(own.at(0)->Encode()), KeyPart(pubLine));
        EXPECT_EQ(Recipient(pubLine)->Encode(), pubLine) << "a line encodes back with its comment";

        if (std::string(c.file) != "ed25519_pkcs8") {
            EXPECT_EQ(Decrypt(forOther, ids).code, Code::NoIdentity);
            EXPECT_EQ(asker.asked, 0) << "not asked for a file of another key";
        }
        // Locked to the key and an X25519 recipient; the identity's own
        // recipient locks the same way as the line's.
        const auto other = *age::X25519Identity::Generate();
        for (const age::RecipientPtr& to : {Recipient(pubLine), own.at(0)}) {
            const std::string file = Encrypt({std::make_shared<age::X25519Recipient>(other.Recipient()), to}, plain);
            std::string back;
            const age::Status s = Decrypt(file, ids, &back);
            ASSERT_TRUE(s.ok()) << s.message;
            EXPECT_TRUE(back == plain);
        }
        EXPECT_EQ(asker.asked, c.locked ? 1 : 0) << "asked once, then the opened key is kept";
    }
}

TEST(AgeSsh, LockedKeysSayWhyTheyDoNotOpen)
{
    const std::string plain = "x";
    const std::string file = Encrypt({Recipient(FirstLine(Fixture("ed25519_ctr.pub")))}, plain);
    auto open = [&](const std::string& keyText, age::IdentitySource source) {
        std::vector<age::IdentityPtr> ids;
        age::Status s = age::ParseIdentities(keyText, ids, source);
        if (s.ok()) s = Decrypt(file, ids);
        return s;
    };
    Asker wrong;
    wrong.answer = "fixture passphrase ";
    age::Status s = open(Fixture("ed25519_ctr"), wrong.Source("id_ctr"));
    EXPECT_EQ(s.code, Code::WrongPassphrase);
    EXPECT_EQ(s.message, "wrong passphrase for the key \"id_ctr\"");
    Asker empty;
    empty.answer = "";
    EXPECT_EQ(open(Fixture("ed25519_ctr"), empty.Source("k")).code, Code::WrongPassphrase);
    s = open(Fixture("ed25519_ctr"), {"id_ctr", nullptr});
    EXPECT_EQ(s.code, Code::NoIdentity);
    EXPECT_EQ(s.message, "the key \"id_ctr\" is locked with a passphrase that cannot be asked for here");
    // A source that fails ends the search with its own error.
    s = open(Fixture("ed25519_ctr"),
             {"k", [](age::SecretBytes&) { return age::Fail(Code::Io, "the terminal is gone"); }});
    EXPECT_EQ(s.code, Code::Io);

    // A key whose sealed bytes were changed: its seed no longer gives the
    // public key it names (or its check words differ).
    const std::string text = Fixture("ed25519_ctr");
    const std::size_t body = text.find('\n') + 1;
    std::string flat;
    for (std::size_t i = body; i < text.find("-----END"); ++i)
        if (text[i] != '\n') flat += text[i];
    auto bytes = *age::base64::DecodePadded(flat);
    // The private section is the last 144 bytes: check words, type and
    // public key (63 bytes), then the seed.
    bytes[bytes.size() - 144 + 70] ^= 0x01;
    const std::string damaged = "-----BEGIN OPENSSH PRIVATE KEY-----\n" +
                                age::base64::EncodePadded(bytes.data(), bytes.size()) +
                                "\n-----END OPENSSH PRIVATE KEY-----\n";
    Asker right;
    s = open(damaged, right.Source("k"));
    EXPECT_EQ(s.code, Code::BadKey) << s.message;
    EXPECT_NE(s.message.find("does not match its public key"), std::string::npos) << s.message;
}

// Key files and lines that are refused, each with its reason.
TEST(AgeSsh, RefusedKeysSayWhy)
{
    struct Case {
        std::string what, text;
        bool identity;
        const char* says;
    };
    const std::string ed = Fixture("ed25519");
    const std::string edPub = FirstLine(Fixture("ed25519.pub"));
    const std::string rsaPub = FirstLine(Fixture("rsa.pub"));
    const std::string edBlob = edPub.substr(12, edPub.find(' ', 12) - 12);
    const Case cases[] = {
        {"chacha20-poly1305", Fixture("ed25519_chacha"), true,
         "the key is locked with chacha20-poly1305@openssh.com, which is not read here (aes256-ctr and aes256-cbc "
         "are: ssh-keygen -p -Z aes256-ctr changes it)"},
        {"aes256-gcm", Fixture("ed25519_gcm"), true, "the key is locked with aes256-gcm@openssh.com, which is not"},
        {"small RSA key file", Fixture("rsa1024"), true, "the key is an RSA key of 1024 bits; 2041 or more are needed"},
        {"small RSA line", FirstLine(Fixture("rsa1024.pub")), false, "is an RSA key of 1024 bits; 2041 or more are needed"},
        {"ECDSA key file", Fixture("ecdsa"), true,
         "the key is of type ecdsa-sha2-nistp256, which is not supported (ssh-ed25519 and ssh-rsa are)"},
        {"ECDSA line", FirstLine(Fixture("ecdsa.pub")), false, "is not a public key (age1..., ssh-ed25519 or ssh-rsa)"},
        {"cut key file", ed.substr(0, ed.size() / 2), true, "the key is not an OpenSSH private key"},
        {"a line's key is not base64", "ssh-ed25519 AAAA$AAA", false, "the key is not base64"},
        {"a line's key of another type", "ssh-rsa " + edBlob, false, "the key inside is not of the type named"},
        {"a line with no key", "ssh-ed25519 ", false, "is not a public key line"},
        {"a public key as identity", edPub + "\n", true, "line 1 is a public key (a recipient), not a secret key"},
        {"a key file as recipient", ed, false, "is a secret key, not a public key (a recipient)"},
        {"an age identity as recipient", "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX",
         false, "is a secret key"},
        {"an encrypted PEM key", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n",
         true, "the key is a PEM key locked with a passphrase, which is not read here"},
        {"not a key at all", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", true,
         "the key is not a private key that can be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        age::Status s;
        if (c.identity) {
            std::vector<age::IdentityPtr> ids;
            s = age::ParseIdentities(c.text, ids);
            EXPECT_TRUE(ids.empty());
        } else {
            age::RecipientPtr r;
            s = age::ParseRecipient(c.text, r);
            EXPECT_FALSE(r);
        }
        EXPECT_EQ(s.code, Code::BadKey);
        EXPECT_NE(s.message.find(c.says), std::string::npos) << s.message;
    }
    // Separators and comments of authorized_keys lines.
    for (const std::string& line : {rsaPub, KeyPart(rsaPub), "ssh-rsa\t" + rsaPub.substr(8) + "\t"})
        EXPECT_TRUE(Recipient(line)) << line;
}

// A recipients file as authorized_keys and code hosts' .keys files hold
// them: comments, options before a key, CRLF; SSH keys that cannot be used
// are skipped and named, anything else is an error naming the line.
TEST(AgeSsh, RecipientsFilesReadAsAuthorizedKeys)
{
    const std::string ed = FirstLine(Fixture("ed25519.pub")), rsa = FirstLine(Fixture("rsa.pub"));
    std::vector<std::uint8_t> skBlob;
    age::ssh::PutString(skBlob, "sk-ssh-ed25519@openssh.com");
    age::ssh::PutString(skBlob, std::string(32, 'k'));
    age::ssh::PutString(skBlob, "ssh:");
    const std::string sk = "sk-ssh-ed25519@openssh.com " + age::base64::EncodePadded(skBlob.data(), skBlob.size());
    const std::string file = "# the team\r\n" + ed + "\r\n\r\n" +
                             "no-pty,command=\"echo a, b\",from=\"10.0.0.1\" " + rsa + "\n" +
                             FirstLine(Fixture("ecdsa.pub")) + "\n" + FirstLine(Fixture("rsa1024.pub")) + "\n" +
                             "restrict " + sk + "\n";
    std::vector<age::RecipientPtr> rs;
    std::vector<std::string> skipped;
    const age::Status s = age::ParseRecipientsFile(file, rs, &skipped);
    ASSERT_TRUE(s.ok()) << s.message;
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0]->Encode(), ed);
    EXPECT_EQ(rs[1]->Encode(), rsa);
    EXPECT_EQ(skipped, (std::vector<std::string>{
                           "line 5 (a key of type ecdsa-sha2-nistp256) is skipped: that kind is not supported",
                           "line 6 (a key of type ssh-rsa) is skipped: it is an RSA key of 1024 bits; 2041 or more "
                           "are needed",
                           "line 7 (a key of type sk-ssh-ed25519@openssh.com) is skipped: that kind is not supported",
                       }));

    struct Bad {
        std::string text, says;
    };
    const Bad bad[] = {
        {FirstLine(Fixture("ecdsa.pub")) + "\n", "no recipient in the file that can be used"},
        {"# nothing\n\n", "no recipient in the file"},
        {ed + "\nssh-ed25519 AAAA$AAA comment\n", "line 2 is not a public key line: the key is not base64"},
        {ed + "\ncommand=\"x\" garbage\n", "line 2 is not a public key (age1..., ssh-ed25519 or ssh-rsa)"},
        {" " + ed + "\n", "line 1 is not a public key"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        std::vector<age::RecipientPtr> none;
        const age::Status st = age::ParseRecipientsFile(b.text, none, &skipped);
        EXPECT_EQ(st.code, Code::BadKey);
        EXPECT_NE(st.message.find(b.says), std::string::npos) << st.message;
        EXPECT_TRUE(none.empty());
    }
}

// The Montgomery form of the public key (from its y, with libcrypto's
// numbers) is the X25519 public key of the private scalar (SHA-512 of the
// seed): two ways to one point. Points off the curve and of small order are
// refused.
TEST(AgeSsh, Ed25519ToX25519)
{
    for (int i = 0; i < 8; ++i) {
        std::uint8_t seed[32], pub[32], u[32], digest[64], x[32];
        std::size_t size = 32;
        ASSERT_TRUE(age::crypto::RandomBytes(seed, 32));
        EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
        ASSERT_TRUE(key && EVP_PKEY_get_raw_public_key(key, pub, &size) == 1);
        EVP_PKEY_free(key);
        unsigned n = 0;
        ASSERT_EQ(EVP_Digest(seed, 32, digest, &n, EVP_sha512(), nullptr), 1);
        ASSERT_TRUE(age::crypto::X25519Public(digest, x));
        ASSERT_TRUE(age::EdwardsToMontgomery(pub, u));
        EXPECT_EQ(std::memcmp(u, x, 32), 0);
    }
    auto blobOf = [](const std::uint8_t key[32]) {
        std::vector<std::uint8_t> blob;
        age::ssh::PutString(blob, "ssh-ed25519");
        age::ssh::PutString(blob, key, 32);
        return blob;
    };
    std::uint8_t y[32] = {2};  // y = 2: (y^2 - 1) / (d y^2 + 1) has no root
    std::uint8_t u[32];
    EXPECT_FALSE(age::EdwardsToMontgomery(y, u));
    age::RecipientPtr r;
    EXPECT_NE(age::SshEd25519Recipient::FromBlob(blobOf(y), {}, r).message.find("not a point of the curve"),
              std::string::npos);
    // The neutral point (y = 1) and the point of order 2 (y = -1).
    std::uint8_t one[32] = {1};
    std::uint8_t minusOne[32] = {0xEC};
    std::memset(minusOne + 1, 0xFF, 30);
    minusOne[31] = 0x7F;
    for (const std::uint8_t* small : {one, minusOne}) {
        ASSERT_TRUE(age::EdwardsToMontgomery(small, u));
        EXPECT_NE(age::SshEd25519Recipient::FromBlob(blobOf(small), {}, r).message.find("small order"),
                  std::string::npos);
    }
}

}  // namespace

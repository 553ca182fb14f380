// Writes the sample files of tests/age/broken: a few good files and many
// damaged ones, each with the outcome a reader must come to, into
// DIRECTORY/MANIFEST. Run by hand; its output is committed:
//   veilbox_make_age_broken tests/age/broken [PREFIX]
// The keys are fixed (BrokenFixture.h, and the SSH keys of tests/age/ssh);
// random nonces and shares make each run's bytes differ, not the outcomes.
// With PREFIX, only the samples whose names start with it are written (the
// MANIFEST is written whole), so that new samples leave the others' bytes
// as they are.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "age/Age.h"
#include "age/Base64.h"
#include "BrokenFixture.h"
#include "age/Crypto.h"
#include "age/Header.h"
#include "age/Stream.h"

namespace fs = std::filesystem;

namespace {

// Ends the run at once, so samples already written stay on disk. Being noreturn, it lets callers
// use a value straight after testing it.
[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "make_age_broken: %s\n", why.c_str());
    std::exit(1);
}

// For steps that must work while a sample is being built. The failures that readers should meet
// are only named in the MANIFEST, never raised here.
void Check(const age::Status& s)
{
    if (!s.ok()) Die(s.message);
}

// The secret is fixed, so every call gives the same key pair, and stanzas made for it open with
// the identity.txt that main writes.
age::X25519Identity Identity()
{
    std::uint8_t secret[32];
    brokenfixture::IdentitySecret(secret);
    auto id = age::X25519Identity::FromSecret(secret);
    if (!id) Die("no identity");
    return *id;
}

// The secret bytes run 200, 199, ..., 169 and so share nothing with the 1 to 32 of Identity: a
// stanza for this key is one that identity.txt cannot open.
age::X25519Identity OtherIdentity()
{
    std::uint8_t secret[32];
    for (int i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(200 - i);
    auto id = age::X25519Identity::FromSecret(secret);
    if (!id) Die("no identity");
    return *id;
}

// A file of tests/age/ssh, whose first line is all a public key file needs.
std::string ReadSsh(const std::string& name)
{
    // The macro must be a string literal, since it is joined to "/" at compile time.
    std::ifstream in(std::string(VEILBOX_AGE_SSH_DIR "/") + name);
    std::string line;
    if (!std::getline(in, line)) Die("cannot read " + name);
    return line;
}

// Each call derives the same key pair from the fixed seed, so pq_identity.txt matches the stanzas
// made later in main.
age::PqIdentity PqIdentity()
{
    std::uint8_t seed[32];
    brokenfixture::PqIdentitySeed(seed);
    auto id = age::PqIdentity::FromSeed(seed);
    if (!id) Die("no post-quantum identity");
    return *id;
}

// One key must serve both the stanzas and the payload of a sample. With two different keys the
// reader would fail at the MAC or the first chunk, not at the damage the sample is about.
age::SecretBytes NewFileKey()
{
    age::SecretBytes key(age::kFileKeySize);
    if (!age::crypto::RandomBytes(key.data(), key.size())) Die("no random");
    return key;
}

// Wrap adds its stanza to a list; at(0) takes it out so that callers can change it or combine it
// with others before HeaderFor computes the MAC.
age::Stanza X25519Stanza(const age::SecretBytes& fileKey, const age::X25519Identity& to)
{
    std::vector<age::Stanza> st;
    Check(to.Recipient().Wrap(fileKey, st));
    return st.at(0);
}

// Each call draws a fresh salt, so two stanzas for the same key and passphrase still differ. The
// work factor is the stanza's args[2], here "4", which main overwrites in some samples.
age::Stanza ScryptStanza(const age::SecretBytes& fileKey, const std::string& passphrase)
{
    std::vector<age::Stanza> st;
    Check(age::ScryptRecipient(age::SecretFrom(passphrase), brokenfixture::kWorkFactor).Wrap(fileKey, st));
    return st.at(0);
}

// The header text with a correct MAC for fileKey.
std::string HeaderFor(const std::vector<age::Stanza>& stanzas, const age::SecretBytes& fileKey)
{
    // The MAC is computed over this very text. A stanza changed before the call therefore still
    // gets a matching MAC, and the reader must refuse the sample for the change itself.
    std::string text = age::EncodeHeaderWithoutMac(stanzas);
    std::uint8_t macKey[32];
    std::array<std::uint8_t, 32> mac{};
    // The MAC key comes from the file key by HKDF with no salt and the label "header", so it
    // differs from the payload key.
    if (!age::crypto::Hkdf(fileKey.data(), fileKey.size(), nullptr, 0, "header", macKey) ||
        !age::crypto::HmacSha256(macKey, 32, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                 mac.data()))
        Die("no MAC");
    return text + age::EncodeMacLine(mac);
}

// One entry of a chunk plan. Payload seals what it is told, so a plan may break the format's rules
// on purpose, for example with an early last flag or an empty chunk after a full one.
struct Chunk {
    std::size_t size;  // plain bytes
    bool last;
};

// The nonce and chunks of plain (in order, sizes and flags as given).
std::string Payload(const age::SecretBytes& fileKey, const std::string& plain, const std::vector<Chunk>& chunks)
{
    std::uint8_t nonce[age::kPayloadNonceSize];
    age::SecretBytes key;
    // The payload key depends on the file key and this nonce, so the nonce has to go out in front
    // of the chunks for a reader to derive the same key.
    if (!age::crypto::RandomBytes(nonce, sizeof nonce) || !age::DerivePayloadKey(fileKey, nonce, key)) Die("nonce");
    // Seal is given no chunk number, so a chunk's position comes from the order of the calls. One
    // cipher must seal the whole payload, front to back.
    age::ChunkCipher cipher(key);
    std::string out(reinterpret_cast<const char*>(nonce), sizeof nonce);
    std::size_t at = 0;
    for (const Chunk& c : chunks) {
        // A sealed chunk is its plain bytes plus the tag: 1000 bytes become 1016, and an empty
        // chunk is 16 bytes of tag.
        std::vector<std::uint8_t> sealed(c.size + age::crypto::kTagSize);
        if (!cipher.Seal(reinterpret_cast<const std::uint8_t*>(plain.data()) + at, c.size, c.last, sealed.data()))
            Die("seal");
        out.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
        at += c.size;
    }
    // Catches a plan whose sizes do not add up. {K, false}, {0, true} passes for K bytes, since
    // the empty chunk adds nothing.
    if (at != plain.size()) Die("chunk plan does not cover the plain text");
    return out;
}

// The usual chunk plan for n bytes.
std::vector<Chunk> Plan(std::size_t n)
{
    std::vector<Chunk> chunks;
    // The test comes last so that n = 0 still gives one chunk, {0, true}. K gives {K, true} with
    // no empty chunk after it, and K + 1 gives {K, false}, {1, true}.
    do {
        const std::size_t take = std::min(n, age::kChunkSize);
        n -= take;
        chunks.push_back({take, n == 0});
    } while (n > 0);
    return chunks;
}

// A whole good file for the fixed identity.
std::string GoodFile(std::size_t size, std::string* headerOut = nullptr)
{
    // headerOut gives the caller the exact header text, whose length is where the payload starts.
    // Random bytes go into each call, so two good files of one size still differ.
    const auto key = NewFileKey();
    const std::string header = HeaderFor({X25519Stanza(key, Identity())}, key);
    if (headerOut) *headerOut = header;
    return header + Payload(key, brokenfixture::Plain(size), Plan(size));
}

std::string Armored(const std::string& bytes, const std::string& eol = "\n")
{
    age::StringSink sink;
    age::ArmorSink armor(sink);
    Check(armor.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Finish has to run before sink.bytes is read: it writes the rest of the data and the END
    // line.
    Check(armor.Finish());
    std::string out;
    // Rewriting the line ends afterwards changes every line alike, the BEGIN and END lines
    // included.
    for (const char c : sink.bytes) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

// Changes the first match only. A missing match ends the run, since otherwise an undamaged file
// would be written under the name of a damaged one.
std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    const std::size_t at = s.find(from);
    if (at == std::string::npos) Die("nothing to replace: " + from);
    return s.replace(at, from.size(), to);
}

// main fills this by position, so the order of the fields matters. An empty prefix selects every
// sample.
struct Writer {
    fs::path dir;
    std::ofstream manifest;
    std::string only;  // the prefix of the samples to write

    // key: identity, passphrase, pq or an SSH kind's type; expected: a code
    // name; released: the plain bytes a reader may hand out before it stops.
    void Add(const std::string& name, const std::string& key, const std::string& bytes, const char* expected,
             std::size_t released)
    {
        // Written before the prefix test, so the MANIFEST also lists samples whose files this run
        // leaves alone.
        manifest << name << '\t' << key << '\t' << expected << '\t' << released << '\n';
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test.
        if (name.rfind(only, 0) != 0) return;
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) Die("cannot write " + name);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) Die("usage: veilbox_make_age_broken <directory> [prefix]");
    Writer w{argv[1], {}, argc == 3 ? argv[2] : ""};
    // An existing directory is fine, so the generator can be run again over its earlier output.
    fs::create_directories(w.dir);
    {
        // The key files are written whatever the prefix is. Their contents are fixed, so a rewrite
        // does not change them. The inner block closes them before the samples are made.
        std::ofstream id(w.dir / "identity.txt", std::ios::trunc);
        id << "# The fixed identity of these samples (test data).\n" << age::View(Identity().Encode()) << '\n';
        std::ofstream pq(w.dir / "pq_identity.txt", std::ios::trunc);
        pq << "# The fixed post-quantum identity of these samples (test data).\n"
           << age::View(PqIdentity().Encode()) << '\n';
        std::ofstream pass(w.dir / "passphrase.txt", std::ios::trunc);
        // No newline follows: the whole content of the file is the passphrase.
        pass << brokenfixture::kPassphrase;
    }
    w.manifest.open(w.dir / "MANIFEST", std::ios::trunc);
    std::vector<std::string> sshTypes, sshFiles;
    // The SSH kinds come from the library's own table, here and in the SSH samples below. A new
    // kind shows up in both by itself but needs its key pair in tests/age/ssh: "ssh-rsa" leads to
    // ../ssh/rsa.
    for (const age::KeyKind& kind : age::KeyKinds()) {
        if (!kind.ssh) continue;
        sshTypes.emplace_back(kind.prefix);
        sshFiles.push_back(brokenfixture::IdentityFileOf(sshTypes.back()));
    }
    w.manifest << "# age sample files and what a reader must make of them (made by MakeBrokenFiles.cpp).\n"
                  "# Columns (tab-separated): file, key (identity: identity.txt, passphrase: passphrase.txt,\n"
                  "# "
               << age::Joined(sshTypes, "and") << ": " << age::Joined(sshFiles, "and")
               << ", pq: pq_identity.txt),\n"
                  "# expected outcome (ok, or the error's code name), plain bytes released before it.\n"
                  "# Plain text is brokenfixture::Plain(n).\n";
    const std::size_t K = age::kChunkSize;

    // Good files.
    w.Add("good_empty.age", "identity", GoodFile(0), "ok", 0);
    w.Add("good_small.age", "identity", GoodFile(1000), "ok", 1000);
    // A full chunk may itself be the last one. Together with the K + 1 sample it covers both sides
    // of the chunk boundary.
    w.Add("good_one_full_chunk.age", "identity", GoodFile(K), "ok", K);
    w.Add("good_two_chunks.age", "identity", GoodFile(K + 1), "ok", K + 1);
    w.Add("good_armored.age", "identity", Armored(GoodFile(700)), "ok", 700);
    w.Add("good_armored_crlf.age", "identity", Armored(GoodFile(700), "\r\n"), "ok", 700);
    // White space before the BEGIN line and after the END line must be accepted; compare
    // armor_trailing_garbage below, where other text after the end is refused.
    w.Add("good_armored_spaces.age", "identity", " \n\t" + Armored(GoodFile(127)) + "\n \n", "ok", 127);
    {
        const auto key = NewFileKey();
        const std::string plain = brokenfixture::Plain(500);
        w.Add("good_scrypt.age", "passphrase",
              HeaderFor({ScryptStanza(key, brokenfixture::kPassphrase)}, key) + Payload(key, plain, Plan(500)),
              "ok", 500);
        // Unknown stanzas are skipped.
        age::Stanza grease{{"example.org/other", "x"}, std::vector<std::uint8_t>(48, 7)};
        const auto key2 = NewFileKey();
        // The stanza that fits comes last, so a reader must get past both an unknown type and a
        // known type meant for another key.
        w.Add("good_unknown_stanza.age", "identity",
              HeaderFor({grease, X25519Stanza(key2, OtherIdentity()), X25519Stanza(key2, Identity())}, key2) +
                  Payload(key2, plain, Plan(500)),
              "ok", 500);
    }

    // Damaged headers.
    {
        std::string header;
        const std::string good = GoodFile(300, &header);
        const std::string payload = good.substr(header.size());
        // Searching from the end finds the MAC line; adding 4 skips "--- " and lands on the first
        // character of the MAC.
        const std::size_t macAt = header.rfind("--- ") + 4;
        std::string badMac = header;
        // Swapping A and B keeps the line well formed and of the same length. The first character
        // carries six bits of the MAC, so its value really changes.
        badMac[macAt] = badMac[macAt] == 'A' ? 'B' : 'A';
        w.Add("bad_hmac.age", "identity", badMac + payload, "header", 0);
        // sizeof counts the closing zero byte of the array, hence the - 1. Without the version
        // line the input is not recognised as age at all, while the unknown version in the next
        // sample is a header error.
        w.Add("missing_version.age", "identity", header.substr(sizeof age::kVersionLine - 1) + payload, "not-age",
              0);
        // This and the following text edits keep the MAC line of the good header. A malformed
        // header and a wrong MAC share the code name header.
        w.Add("version_v2.age", "identity", Replace(header, "/v1\n", "/v2\n") + payload, "header", 0);
        w.Add("version_crlf.age", "identity", Replace(header, "/v1\n", "/v1\r\n") + payload, "header", 0);
        w.Add("mac_no_space.age", "identity", Replace(header, "--- ", "---") + payload, "header", 0);
        // Cuts the final newline and the last MAC character, then puts the newline back: 42
        // characters where 32 bytes need 43.
        w.Add("mac_short.age", "identity", header.substr(0, header.size() - 2) + "\n" + payload, "header", 0);
        // Input that ends inside the header counts as a damaged header, not as truncated.
        w.Add("header_cut.age", "identity", header.substr(0, header.size() / 2), "header", 0);
        // Here the header is whole and the input stops after 10 of the nonce's 16 bytes, so the
        // outcome is truncated.
        w.Add("nonce_cut.age", "identity", header + payload.substr(0, 10), "truncated", 0);
        // The second space creates an empty argument between the type and the share.
        w.Add("stanza_args_double_space.age", "identity", Replace(header, "-> X25519 ", "-> X25519  ") + payload,
              "header", 0);
        w.Add("x25519_extra_argument.age", "identity",
              Replace(header, "-> X25519 ", "-> X25519 AAAA ") + payload, "header", 0);
        // The body of an X25519 stanza is 43 characters: make its last one
        // leave non-zero bits, then add padding.
        const std::size_t body = header.find('\n', header.find("-> X25519")) + 1;
        // Its last character carries 4 bits of the key and 2 unused bits,
        // which a canonical encoding leaves zero: set one.
        static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string nonCanonical = header;
        char& last = nonCanonical[body + 42];
        // A canonical last character has an index divisible by 4, so | 1 always changes it: E (4)
        // becomes F (5). A decoder that ignores the spare bits would still get the same 32 bytes.
        last = kAlphabet[kAlphabet.find(last) | 1];
        w.Add("body_not_canonical.age", "identity", nonCanonical + payload, "header", 0);
        // The "=" makes 44 characters, which is valid padded base64, but header bodies are written
        // without padding.
        w.Add("body_padded.age", "identity",
              header.substr(0, body + 43) + "=" + header.substr(body + 43) + payload, "header", 0);
        w.Add("body_line_cr.age", "identity",
              header.substr(0, body + 43) + "\r" + header.substr(body + 43) + payload, "header", 0);
    }
    {
        // Structure that no correct writer makes.
        const auto key = NewFileKey();
        const std::string plain = brokenfixture::Plain(300);
        // One payload serves the whole group. HeaderFor gives each variant a matching MAC, so what
        // the reader has to object to is the stanzas themselves.
        const std::string payload = Payload(key, plain, Plan(300));
        auto x = X25519Stanza(key, Identity());
        auto s1 = ScryptStanza(key, brokenfixture::kPassphrase);
        auto s2 = ScryptStanza(key, brokenfixture::kPassphrase);
        // Each stanza would open by itself. The fault is the combination: a scrypt stanza must be
        // the only one in its header.
        w.Add("scrypt_with_x25519.age", "passphrase", HeaderFor({s1, x}, key) + payload, "header", 0);
        w.Add("scrypt_twice.age", "passphrase", HeaderFor({s1, s2}, key) + payload, "header", 0);
        auto wf23 = s1;
        // The body was wrapped with factor 4. The expected work-factor code means the number alone
        // is refused, rather than an unwrap with 2^23 failing.
        wf23.args[2] = "23";
        w.Add("scrypt_work_factor_23.age", "passphrase", HeaderFor({wf23}, key) + payload, "work-factor", 0);
        auto wf0 = s1;
        // The value is still the true one, 4; only its spelling with a leading zero is wrong.
        wf0.args[2] = "04";
        w.Add("scrypt_work_factor_leading_zero.age", "passphrase", HeaderFor({wf0}, key) + payload, "header", 0);
        w.Add("scrypt_wrong_passphrase.age", "passphrase",
              HeaderFor({ScryptStanza(key, "something else")}, key) + payload, "wrong-passphrase", 0);
        w.Add("x25519_no_match.age", "identity", HeaderFor({X25519Stanza(key, OtherIdentity())}, key) + payload,
              "no-identity", 0);
        auto low = x;
        // An all-zero share has the right length, so a length check lets it through. X25519 gives
        // an all-zero secret for it, which a reader must refuse as a damaged header, not as a key
        // that does not match.
        low.args[1] = age::base64::EncodeRaw(std::vector<std::uint8_t>(32, 0));
        w.Add("x25519_low_order.age", "identity", HeaderFor({low}, key) + payload, "header", 0);
        auto longBody = x;
        // The body is a 16-byte file key and a 16-byte tag, so 33 bytes is wrong before any
        // decryption is tried.
        longBody.body.push_back(0);
        w.Add("x25519_body_33_bytes.age", "identity", HeaderFor({longBody}, key) + payload, "header", 0);
        // A 64-column body line must be followed by a shorter one, here the
        // empty line a 48-byte body ends with.
        age::Stanza wrapped{{"example.org/long"}, std::vector<std::uint8_t>(48, 0)};
        // 48 zero bytes encode to exactly 64 times "A", one full line, so the header has an empty
        // line after it.
        const std::string h = HeaderFor({wrapped, x}, key);
        // Taking that empty line out makes the next stanza's "-> X25519" line follow the full line
        // directly.
        w.Add("stanza_missing_final_line.age", "identity",
              Replace(h, std::string(64, 'A') + "\n\n", std::string(64, 'A') + "\n") + payload, "header", 0);
    }

    // Damaged payloads.
    {
        const auto key = NewFileKey();
        const std::string header = HeaderFor({X25519Stanza(key, Identity())}, key);
        const std::string p2 = brokenfixture::Plain(K + 1000);
        const std::string two = header + Payload(key, p2, Plan(K + 1000));
        // The last chunk shrinks from 1016 to 1006 bytes and its tag no longer fits, so the
        // outcome is payload and not truncated. The first chunk was good, hence K bytes released.
        w.Add("last_chunk_cut.age", "identity", two.substr(0, two.size() - 10), "payload", K);
        std::string flippedTag = two;
        // The file's last byte belongs to the tag of the last chunk.
        flippedTag.back() ^= 0x01;
        w.Add("last_tag_flipped.age", "identity", flippedTag, "payload", K);
        std::string flippedFirst = two;
        // Skips the 16 nonce bytes and goes 100 bytes into the first sealed chunk. Nothing has
        // been verified before it, so nothing may be released.
        flippedFirst[header.size() + 16 + 100] ^= 0x40;
        w.Add("first_chunk_flipped.age", "identity", flippedFirst, "payload", 0);
        // The extra bytes run into the short last chunk, 1019 bytes instead of 1016, so it fails
        // to open. That is why this is payload and not trailing-data.
        w.Add("trailing_bytes.age", "identity", two + "xyz", "payload", K);

        const std::string p3 = brokenfixture::Plain(2 * K + 500);
        const std::string three = header + Payload(key, p3, Plan(2 * K + 500));
        // Cuts exactly between two chunks. The second one now ends the input without being sealed
        // as last, so only the first K bytes may be released, not 2 * K.
        w.Add("final_chunk_missing.age", "identity", three.substr(0, header.size() + 16 + 2 * age::kSealedChunkSize),
              "truncated", K);
        // Keeps the nonce alone. Even an empty plain text has one sealed chunk, so this is not a
        // valid empty file.
        w.Add("payload_missing.age", "identity", header + three.substr(header.size(), 16), "truncated", 0);

        const std::string pk = brokenfixture::Plain(K);
        // An empty last chunk is allowed only when the whole plain text is empty; here it follows
        // a full one.
        w.Add("empty_last_chunk_after_full.age", "identity", header + Payload(key, pk, {{K, false}, {0, true}}),
              "payload", K);
        // The only chunk is intact but not flagged as last. Since the end cannot be confirmed,
        // even its bytes are held back.
        w.Add("full_chunk_not_last.age", "identity", header + Payload(key, pk, {{K, false}}), "truncated", 0);
        const std::string pk2 = brokenfixture::Plain(K + 100);
        // The first chunk is full and sealed as last, yet more data follows it.
        w.Add("chunk_after_last.age", "identity", header + Payload(key, pk2, {{K, true}, {100, true}}),
              "trailing-data", 0);
        // The reader takes a full sealed chunk's worth of input first. That mixes the 100-byte
        // chunk with the start of the next one, and the tag fails.
        w.Add("last_flag_early.age", "identity", header + Payload(key, pk2, {{100, true}, {K, true}}), "payload", 0);
    }

    // SSH keys: the stanzas as the key kinds write them, then changed.
    {
        const std::string plain = brokenfixture::Plain(500);
        // Goes through ParseRecipient and Wrap like a real encryption, so the samples start from
        // what the library itself writes for that public key.
        auto stanza = [](const age::SecretBytes& key, const std::string& pub) {
            age::RecipientPtr r;
            Check(age::ParseRecipient(ReadSsh(pub), r));
            std::vector<age::Stanza> st;
            Check(r->Wrap(key, st));
            return st.at(0);
        };
        // Each SSH kind gets four samples, and ssh-ed25519 two more for the share that its stanza
        // carries.
        for (const age::KeyKind& sshKind : age::KeyKinds()) {
            if (!sshKind.ssh) continue;
            const std::string kind(sshKind.prefix);
            std::string name = kind;
            // File names use underscores, ssh_rsa, while the MANIFEST's key column keeps the type
            // as it is, ssh-rsa.
            std::replace(name.begin(), name.end(), '-', '_');
            const bool ed25519 = kind == "ssh-ed25519";
            const auto key = NewFileKey();
            const std::string payload = Payload(key, plain, Plan(500));
            const age::Stanza good = stanza(key, brokenfixture::SshKeyOf(kind) + ".pub");
            w.Add("good_" + name + ".age", kind, HeaderFor({good}, key) + payload, "ok", 500);
            // Another key's tag: not for this identity.
            auto otherTag = good;
            // args[0] is the type and args[1] the tag that names the key. The new tag has the same
            // length and is still base64, so the stanza just seems to be for someone else.
            otherTag.args[1][0] = otherTag.args[1][0] == 'A' ? 'B' : 'A';
            w.Add(name + "_wrong_tag.age", kind, HeaderFor({otherTag}, key) + payload, "no-identity", 0);
            auto extra = good;
            extra.args.push_back("AAAA");
            w.Add(name + "_extra_argument.age", kind, HeaderFor({extra}, key) + payload, "header", 0);
            // A body changed under this key's tag: an RSA body that is no
            // OAEP encoding, an Ed25519 one that does not open.
            auto body = good;
            // The tag still names this identity, so a body that fails to open means damage and
            // gives header, not no-identity.
            body.body[body.body.size() / 2] ^= 0x01;
            w.Add(name + (ed25519 ? "_body_flipped.age" : "_bad_oaep.age"), kind, HeaderFor({body}, key) + payload,
                  "header", 0);
            // The samples below change args[2], the share, which is specific to the Ed25519
            // stanza.
            if (!ed25519) continue;
            auto shortShare = good;
            // 31 bytes is the wrong length for a share, whatever its value.
            shortShare.args[2] = age::base64::EncodeRaw(std::vector<std::uint8_t>(31, 9));
            w.Add(name + "_short_share.age", kind, HeaderFor({shortShare}, key) + payload, "header", 0);
            auto low = good;
            low.args[2] = age::base64::EncodeRaw(std::vector<std::uint8_t>(32, 0));
            w.Add(name + "_low_order.age", kind, HeaderFor({low}, key) + payload, "header", 0);
        }
    }

    // Post-quantum keys: the mlkem768x25519 stanza as the kind writes it,
    // then changed. A changed encapsulation is a sealed key that does not
    // open (ML-KEM rejects implicitly), so no identity matches it; one
    // whose shape is wrong, or whose X25519 share is of low order, is a
    // damaged header.
    {
        const std::string plain = brokenfixture::Plain(500);
        const auto key = NewFileKey();
        const std::string payload = Payload(key, plain, Plan(500));
        std::vector<age::Stanza> st;
        Check(PqIdentity().Recipient().Wrap(key, st));
        const age::Stanza good = st.at(0);
        // args[1] is the encapsulation. DecodeRaw's result is used without a test because Wrap has
        // just written the text.
        const auto enc = *age::base64::DecodeRaw(good.args[1]);
        // Builds a file that differs from the good one in the encapsulation only; the MAC is made
        // anew for each variant.
        auto withEnc = [&](std::vector<std::uint8_t> bytes) {
            age::Stanza s = good;
            s.args[1] = age::base64::EncodeRaw(bytes);
            return HeaderFor({s}, key) + payload;
        };
        w.Add("pq_good.age", "pq", HeaderFor({good}, key) + payload, "ok", 500);
        {
            std::uint8_t seed[32];
            // Seed bytes 0, 7, 14, ..., 217 all fit in a byte and give an identity other than the
            // fixed one.
            for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(7 * i);
            std::vector<age::Stanza> other;
            Check(age::PqIdentity::FromSeed(seed)->Recipient().Wrap(key, other));
            w.Add("pq_no_match.age", "pq", HeaderFor({other.at(0)}, key) + payload, "no-identity", 0);
        }
        // 1,119 bytes instead of 1,120: the shape is wrong, so this is a header error.
        w.Add("pq_short_encapsulation.age", "pq", withEnc({enc.begin(), enc.end() - 1}), "header", 0);
        auto extra = good;
        extra.args.push_back("AAAA");
        w.Add("pq_extra_argument.age", "pq", HeaderFor({extra}, key) + payload, "header", 0);
        // 1,120 bytes end in a group of two characters whose last four bits
        // are padding: one set there decodes to the same bytes.
        auto padded = good;
        std::string& text = padded.args[1];
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // With four spare bits a canonical last character has an index divisible by 16, so | 1
        // always changes it: Q (16) becomes R (17).
        text.back() = alphabet[(std::strchr(alphabet, text.back()) - alphabet) | 1];
        w.Add("pq_not_canonical.age", "pq", HeaderFor({padded}, key) + payload, "header", 0);
        auto mlkem = enc;
        // Byte 100 lies in the ML-KEM ciphertext, the first 1,088 bytes; the X25519 share is the
        // last 32.
        mlkem[100] ^= 0x01;
        w.Add("pq_mlkem_flipped.age", "pq", withEnc(mlkem), "no-identity", 0);
        auto x25519 = enc;
        // Index 1,115 falls inside the share, which covers 1,088 to 1,119. The length stays right
        // and the shared secret changes, so the body does not open.
        x25519[enc.size() - 5] ^= 0x01;
        w.Add("pq_x25519_flipped.age", "pq", withEnc(x25519), "no-identity", 0);
        auto low = enc;
        std::fill(low.end() - 32, low.end(), std::uint8_t{0});
        w.Add("pq_x25519_low_order.age", "pq", withEnc(low), "header", 0);
        for (const int delta : {-1, 1}) {
            auto body = good;
            // Adding -1 to the unsigned size wraps round to one less, so 32 becomes 31 or 33; the
            // longer body gets 0x42 as its last byte.
            body.body.resize(body.body.size() + delta, 0x42);
            w.Add(delta < 0 ? "pq_body_31_bytes.age" : "pq_body_33_bytes.age", "pq", HeaderFor({body}, key) + payload,
                  "header", 0);
        }
        // Stanza types are case-sensitive: this one is of a kind no
        // identity knows.
        auto upper = good;
        upper.args[0] = "MLKEM768X25519";
        w.Add("pq_uppercase_label.age", "pq", HeaderFor({upper}, key) + payload, "no-identity", 0);
    }

    // Damaged armor.
    {
        const std::string a = Armored(GoodFile(400));
        w.Add("armor_trailing_garbage.age", "identity", a + "x\n", "trailing-data", 0);
        // All data lines are kept and only the END line is gone, so the reader has to miss the
        // marker itself. The 400 bytes are one chunk, which is not released.
        w.Add("armor_no_end.age", "identity", a.substr(0, a.find("-----END")), "truncated", 0);
        const std::size_t line2 = a.find('\n') + 1 + 65;  // start of the second data line
        // line2 - 1 is the first data line's newline and line2 - 2 its last character. Leaving
        // that character out gives 63 columns in a line that is not the last.
        w.Add("armor_short_line.age", "identity", a.substr(0, line2 - 2) + a.substr(line2 - 1), "armor", 0);
        w.Add("armor_long_line.age", "identity", a.substr(0, line2 - 1) + "A" + a.substr(line2 - 1), "armor", 0);
        // Only the first data line ends in CRLF here. good_armored_crlf, where every line does, is
        // accepted.
        w.Add("armor_mixed_line_ends.age", "identity", a.substr(0, line2 - 1) + "\r" + a.substr(line2 - 1), "armor",
              0);
        // With its label in lower case the line does not count as armor, and it is no version line
        // either, so the input is not age.
        w.Add("armor_lower_label.age", "identity", Replace(a, "BEGIN AGE", "BEGIN age"), "not-age", 0);
        // 400 + header bytes leave a padded last line; pad one more.
        const std::size_t end = a.find("\n-----END");
        std::string badPad = a;
        // Inserted just before the last data line's newline. Four characters keep the length a
        // multiple of four, so a check of the length alone would not notice.
        badPad.insert(end, "====");
        w.Add("armor_extra_padding.age", "identity", badPad, "armor", 0);
    }
    return 0;
}

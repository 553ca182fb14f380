/*
 * Decodes one byte string as an age file and tests the result against properties that hold for
 * good and bad input alike. The first decode sets the reference outcome, and later checks compare
 * the recognition test, the re-encoded header and armor, the file size and a second decode in
 * smaller pieces with it. The same bytes then go through the identity and recipient parsers. A
 * failed check is recorded and the rest go on, so one input can report several.
 */
#include "AgeChecks.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "age/Age.h"
#include "tests/age/BrokenFixture.h"
#include "tests/support/Helpers.h"

namespace agecheck {
namespace {

struct Run {
    // On a refusal, plain still holds what came out before the error, and the chunk check in
    // CheckInput relies on that.
    age::Status status;
    std::string plain;
};

Run Decode(const std::string& bytes, std::size_t piece)
{
    // Built on the first call and shared by every later one, so the key files are read once per
    // process and not once per input.
    static const age::DecryptOptions options = [] {
        age::DecryptOptions o;
        std::uint8_t secret[32];
        brokenfixture::IdentitySecret(secret);
        o.identities.push_back(std::make_shared<age::X25519Identity>(*age::X25519Identity::FromSecret(secret)));
        o.identities.push_back(std::make_shared<age::ScryptIdentity>(age::SecretFrom(brokenfixture::kPassphrase), 6));
        // The SSH keys and the post-quantum identity of the samples.
        std::vector<std::string> keys;
        for (const age::KeyKind& kind : age::KeyKinds())
            if (kind.ssh) keys.emplace_back(kind.prefix);
        keys.emplace_back("pq");
        for (const std::string& key : keys) {
            const std::string text =
                testsupport::ReadAll(std::string(VEILBOX_AGE_BROKEN_DIR "/") + brokenfixture::IdentityFileOf(key));
            age::ParseIdentities(text, o.identities);
        }
        return o;
    }();
    Run r;
    age::MemorySource src(bytes);
    age::Decryptor dec(src);
    r.status = dec.ReadHeader();
    if (r.status.ok()) r.status = dec.Unlock(options);
    std::vector<std::uint8_t> buf(piece);
    // The bytes of a read are appended before its status is tested again, so plain text handed
    // over together with an error is counted too. A successful read of 0 bytes is the end.
    while (r.status.ok()) {
        std::size_t got = 0;
        r.status = dec.Read(buf.data(), buf.size(), got);
        if (got == 0) break;
        r.plain.append(reinterpret_cast<const char*>(buf.data()), got);
    }
    return r;
}

// The armored input's decoded bytes, or nothing when the armor is bad.
std::optional<std::string> Unarmor(const std::string& bytes)
{
    age::MemorySource src(bytes);
    age::Reader reader(src);
    age::ArmorSource armor(reader);
    std::string out;
    std::uint8_t buf[4096];
    for (;;) {
        std::size_t got = 0;
        if (!armor.Read(buf, sizeof buf, got).ok()) return std::nullopt;
        if (got == 0) return out;
        out.append(reinterpret_cast<const char*>(buf), got);
    }
}

std::string Armor(const std::string& bytes)
{
    age::StringSink sink;
    age::ArmorSink armor(sink);
    armor.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    armor.Finish();
    return sink.bytes;
}

// The armored text as the writer would have made it: no space around it,
// LF line ends, a final line end.
std::string Normalised(const std::string& text)
{
    // For example, " A\r\nB\r\n" is trimmed to "A\r\nB" and comes out as "A\nB\n". A CR with no LF
    // after it is kept, and text of nothing but space gives a single line end.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    std::string core = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    std::string out;
    for (std::size_t i = 0; i < core.size(); ++i)
        if (!(core[i] == '\r' && i + 1 < core.size() && core[i + 1] == '\n')) out += core[i];
    return out + '\n';
}

}  // namespace

Outcome CheckInput(const std::string& bytes)
{
    Outcome o;
    auto fail = [&](const std::string& what) { o.failures.push_back(what); };

    // 13 bytes over 64 KiB, so that read ends do not keep falling on chunk ends.
    const Run big = Decode(bytes, 65536 + 13);
    const age::Code code = big.status.code;
    // These two codes count as failures whatever the input is; any other error code is an ordinary
    // refusal.
    if (code == age::Code::Usage || code == age::Code::Crypto)
        fail(std::string("internal failure: ") + age::CodeName(code) + ": " + big.status.message);
    o.decoded = big.status.ok();

    const bool looks = age::LooksLikeAge(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // Checked one way only: a file may be recognised and still be refused.
    if (o.decoded && !looks) fail("decoded, but not recognised as an age file");

    // The header (inside the armor when armored) encodes back to itself.
    const bool armored = !bytes.empty() && bytes[0] != 'a' && looks;
    std::optional<std::string> inner = armored ? Unarmor(bytes) : std::optional<std::string>(bytes);
    if (inner) {
        age::MemorySource src(*inner);
        age::Reader reader(src);
        age::Header h;
        if (age::ParseHeader(reader, h).ok()) {
            const std::string again = age::EncodeHeaderWithoutMac(h.stanzas) + age::EncodeMacLine(h.mac);
            // Only the front of inner is compared, because the payload follows the header. An
            // inner shorter than the encoding counts as different.
            if (inner->compare(0, again.size(), again) != 0) fail("a parsed header does not encode back to its bytes");
            if (h.macInput != age::EncodeHeaderWithoutMac(h.stanzas)) fail("the MAC covers other bytes than written");
            if (o.decoded && !armored) {
                const std::size_t n = big.plain.size();
                // Empty plain text still takes one chunk, and so one tag. With 64 KiB chunks,
                // 65536 bytes make one chunk and 65537 make two.
                const std::size_t chunks = n == 0 ? 1 : (n + age::kChunkSize - 1) / age::kChunkSize;
                if (bytes.size() != again.size() + age::kPayloadNonceSize + n + chunks * age::crypto::kTagSize)
                    fail("a decoded file's size does not match its plain text");
            }
        } else if (o.decoded) {
            fail("decoded, but its header does not parse");
        }
    } else if (o.decoded) {
        fail("decoded, but its armor does not");
    }
    if (armored && inner && Armor(*inner) != Normalised(bytes)) fail("the armor does not encode back to its text");

    // An input refused before any payload was read leaves 0 bytes, which passes; 65536 passes too,
    // but 70000 would not.
    if (!o.decoded && big.plain.size() % age::kChunkSize != 0)
        fail("plain text released beyond the last whole verified chunk");

    // Sixteen pieces of 4099 bytes make 65584, 48 past a chunk's end, so full reads would straddle
    // it. The code and the plain text must agree; the message is not compared.
    const Run small = Decode(bytes, 4099);
    if (small.status.code != code || small.plain != big.plain) fail("reading in other pieces changes the outcome");

    // The same bytes as key files: read or refused, never worse, and a key
    // that is read has a recipient of its own. A locked key is not opened
    // (no passphrase is given), so no input can ask for much work here.
    std::vector<age::IdentityPtr> ids;
    const age::Status asIdentities = age::ParseIdentities(bytes, ids);
    // Equal values are the two bad cases: success with an empty list, and an error with identities
    // left in it.
    if (asIdentities.ok() == ids.empty()) fail("an identity file read with no identity, or refused with some");
    for (const auto& id : ids) {
        std::vector<age::RecipientPtr> own;
        if (!id->Recipients(own).ok() || own.empty() || own[0]->Encode().empty())
            fail("an identity read has no recipient");
    }
    std::vector<age::RecipientPtr> rs;
    const age::Status asRecipients = age::ParseRecipientsFile(bytes, rs);
    for (const auto& r : rs) {
        // What a recipient encodes to reads back as a recipient.
        age::RecipientPtr again;
        // Only that the text parses is asked, not that it gives an equal recipient.
        if (!age::ParseRecipient(r->Encode(), again).ok()) fail("a recipient's own text does not read back");
    }
    for (const age::Code c : {asIdentities.code, asRecipients.code})
        if (c == age::Code::Usage || c == age::Code::Crypto) fail(std::string("internal failure reading keys: ") + age::CodeName(c));
    return o;
}

}  // namespace agecheck

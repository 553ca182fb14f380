#include "Keys.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "Base64.h"
#include "Crypto.h"
#include "Header.h"
#include "KeyKinds.h"
#include "PqKeys.h"
#include "ProtectedIdentities.h"
#include "SshKeyFile.h"
#include "SshWire.h"

namespace age {

namespace {

// Identity files that are one key as a whole, by their first line; the
// SSH kinds inside them are chosen in SshKeyFile.cpp.
struct FileKind {
    std::string_view prefix;
    Status (*parse)(std::string_view text, const IdentitySource& source, std::vector<IdentityPtr>& out);
};
constexpr FileKind kFileKinds[] = {
    {"-----BEGIN OPENSSH PRIVATE KEY-----", ParseOpenSshKeyFile},
    {"-----BEGIN ", ParsePemKeyFile},
};

// Splits text into lines (LF or CRLF) and hands each line that is neither
// blank nor a comment to take, with its 1-based number; take returns an
// error naming no line, which comes back with the number in front.
template <class Take>
Status ForEachKeyLine(std::string_view text, Take take)
{
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        Status s = take(line, number);
        if (!s.ok()) return Fail(s.code, "line " + std::to_string(number) + " " + s.message);
    }
    return Status::Ok();
}

Status ParseIdentityLine(std::string_view line, IdentityPtr& out)
{
    if (const KeyKind* kind = IdentityKindOf(line)) return kind->parseIdentity(line, out);
    RecipientPtr r;
    if (ParseRecipient(line, r).ok()) return Fail(Code::BadKey, "is a public key (a recipient), not a secret key");
    return Fail(Code::BadKey, "is not an age secret key");
}

// Whether text starts like a secret key of any kind.
bool LooksSecret(std::string_view text)
{
    // Bech32 is read in either case: a secret key in small letters is one.
    std::string head(text.substr(0, 64));
    for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (IdentityKindOf(head)) return true;
    for (const FileKind& kind : kFileKinds)
        if (head.compare(0, kind.prefix.size(), kind.prefix) == 0) return true;
    return false;
}

}  // namespace

Status ParseRecipient(std::string_view text, RecipientPtr& out)
{
    if (const KeyKind* kind = RecipientKindOf(text)) return kind->parseRecipient(text, out);
    if (LooksSecret(text)) {
        Status s = Fail(Code::BadKey, "is a secret key, not a public key (a recipient)");
        s.secretKey = true;
        return s;
    }
    return Fail(Code::BadKey, "is not a public key (" + RecipientShapes() + ")");
}

Status CheckRecipientsCanShare(const std::vector<RecipientPtr>& recipients)
{
    std::vector<std::string> first;
    bool postQuantum = false, classic = false, mixed = false;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        std::vector<std::string> l = recipients[i]->Labels();
        std::sort(l.begin(), l.end());
        // Classic keys give no label; a passphrase gives one of its own.
        if (l.empty()) classic = true;
        if (std::find(l.begin(), l.end(), kPostQuantumLabel) != l.end()) postQuantum = true;
        if (i == 0)
            first = std::move(l);
        else if (l != first)
            mixed = true;
    }
    if (!mixed) return Status::Ok();
    if (postQuantum && classic) {
        // The kinds of each side, the SSH kinds as one.
        std::vector<std::string> quantumSafe, classicKinds;
        bool ssh = false;
        for (const KeyKind& kind : KeyKinds()) {
            if (kind.postQuantum)
                quantumSafe.emplace_back(kind.example);
            else if (kind.ssh)
                ssh = true;
            else
                classicKinds.emplace_back(kind.example);
        }
        if (ssh) classicKinds.emplace_back("ssh keys");
        return Fail(Code::Usage, "post-quantum recipients (" + Joined(quantumSafe) +
                                     ") cannot share a file with classic ones (" + Joined(classicKinds) +
                                     "), whose stanzas a quantum computer could open");
    }
    return Fail(Code::Usage, "these recipients cannot share a file (a passphrase stands alone)");
}

Status ParseRecipientsFile(std::string_view text, std::vector<RecipientPtr>& out, std::vector<std::string>* warnings)
{
    std::vector<RecipientPtr> found;
    std::vector<std::string> skipped;
    Status s = ForEachKeyLine(text, [&](std::string_view line, std::size_t number) {
        std::string_view key = line;
        RecipientPtr r;
        Status st = ParseRecipient(key, r);
        std::string type = st.ok() ? std::string() : ssh::KeyTypeOf(key);
        if (!st.ok() && type.empty()) {
            // An authorized_keys line: the key after its options.
            const std::string_view after = ssh::AfterOptions(line);
            RecipientPtr r2;
            const Status st2 = after.empty() ? st : ParseRecipient(after, r2);
            const std::string type2 = st2.ok() || after.empty() ? std::string() : ssh::KeyTypeOf(after);
            if (st2.ok() || !type2.empty()) {
                key = after;
                st = st2;
                r = std::move(r2);
                type = type2;
            }
        }
        if (st.ok()) {
            found.push_back(std::move(r));
            return st;
        }
        if (type.empty()) return st;
        // An SSH key, but none that can be used: as age does, skipped.
        skipped.push_back("line " + std::to_string(number) + " (a key of type " + type + ") is skipped: " +
                          (RecipientKindOf(key) ? "it " + st.message : std::string("that kind is not supported")));
        return Status::Ok();
    });
    if (!s.ok()) return s;
    if (warnings) warnings->insert(warnings->end(), skipped.begin(), skipped.end());
    if (found.empty())
        return Fail(Code::BadKey, skipped.empty() ? "no recipient in the file" : "no recipient in the file that can be used");
    out.insert(out.end(), found.begin(), found.end());
    return s;
}

std::size_t MaxRecipients()
{
    // The shape of every X25519 stanza: the ephemeral share, and the file
    // key sealed under its tag.
    const Stanza x25519{{"X25519", base64::EncodeRaw(std::vector<std::uint8_t>(32))},
                        std::vector<std::uint8_t>(kFileKeySize + crypto::kTagSize)};
    return StanzasThatFit(x25519);
}

std::string HeaderLimitText()
{
    static_assert(kMaxHeaderSize == 1u << 20, "the text says 1 MiB");
    return "1 MiB, the most accepted, which holds " + std::to_string(MaxRecipients()) + " recipients";
}

Status ParseIdentities(std::string_view text, std::vector<IdentityPtr>& out, const IdentitySource& source)
{
    if (LooksLikeAgeFile(text)) return ParseProtectedIdentities(text, out, source);
    for (const FileKind& kind : kFileKinds) {
        if (text.substr(0, kind.prefix.size()) != kind.prefix) continue;
        std::vector<IdentityPtr> found;
        Status s = kind.parse(text, source, found);
        if (!s.ok()) return Fail(s.code, "the key " + s.message);
        out.insert(out.end(), found.begin(), found.end());
        return s;
    }
    std::vector<IdentityPtr> found;
    Status s = ForEachKeyLine(text, [&](std::string_view line, std::size_t) {
        IdentityPtr id;
        Status st = ParseIdentityLine(line, id);
        if (st.ok()) found.push_back(std::move(id));
        return st;
    });
    if (!s.ok()) return s;
    if (found.empty()) return Fail(Code::BadKey, "no identity in the file");
    out.insert(out.end(), found.begin(), found.end());
    return s;
}

}  // namespace age

#include "KeyKinds.h"

#include <optional>

#include "PqKeys.h"
#include "SshEd25519.h"
#include "SshRsa.h"
#include "X25519.h"

namespace age {

namespace {

template <class Id>
bool Generate(SecretText& identity, std::string& recipient)
{
    const std::optional<Id> id = Id::Generate();
    if (!id) return false;
    recipient = id->Recipient().Encode();
    identity = id->Encode();
    return true;
}

// The first prefix that matches decides, so a prefix that extends another
// ("age1pq1" extends "age1") comes before it: the other kind's parser would
// refuse the longer kind's texts.
// Name, prefix, example, secret prefix, SSH, post-quantum, the parsers, keygen.
constexpr KeyKind kKinds[] = {
    {"post-quantum", "age1pq1", "age1pq1...", "AGE-SECRET-KEY-PQ-1", false, true, ParsePqRecipient, ParsePqIdentity,
     Generate<PqIdentity>},
    {"age X25519", "age1", "age1...", "AGE-SECRET-KEY-1", false, false, ParseX25519Recipient, ParseX25519Identity,
     Generate<X25519Identity>},
    {"SSH Ed25519", "ssh-ed25519", "ssh-ed25519 ...", "", true, false, ParseSshEd25519Recipient, nullptr, nullptr},
    {"SSH RSA", "ssh-rsa", "ssh-rsa ...", "", true, false, ParseSshRsaRecipient, nullptr, nullptr},
};

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

KeyKindList KeyKinds() { return {std::begin(kKinds), std::end(kKinds)}; }

const KeyKind* RecipientKindOf(std::string_view text)
{
    for (const KeyKind& kind : kKinds)
        if (StartsWith(text, kind.prefix)) return &kind;
    return nullptr;
}

const KeyKind* IdentityKindOf(std::string_view line)
{
    for (const KeyKind& kind : kKinds)
        if (!kind.secretPrefix.empty() && StartsWith(line, kind.secretPrefix)) return &kind;
    return nullptr;
}

const KeyKind& KeygenKind(bool postQuantum)
{
    for (const KeyKind& kind : kKinds)
        if (kind.generate && kind.postQuantum == postQuantum) return kind;
    return kKinds[0];  // not reached: the key tests ask for both
}

std::string RecipientShapes(bool sshLines)
{
    std::vector<std::string> shapes;
    for (const KeyKind& kind : kKinds) {
        bool extends = false;
        for (const KeyKind& other : kKinds)
            extends = extends || (&other != &kind && other.prefix.size() < kind.prefix.size() &&
                                  StartsWith(kind.prefix, other.prefix));
        if (!extends) shapes.emplace_back(kind.ssh && !sshLines ? kind.prefix : kind.example);
    }
    return Joined(shapes);
}

std::string Joined(const std::vector<std::string>& items, std::string_view conjunction)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " " + std::string(conjunction) + " " : std::string(", ");
        text += items[i];
    }
    return text;
}

}  // namespace age

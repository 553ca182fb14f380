#pragma once
// One descriptor per kind of public key, in one table (KeyKinds.cpp): what
// the two parsers, the window's Keys dialog, the CLI's help and keygen, and
// the sample files' generator know of a kind. A new kind is its own file
// (with its header) and its line in that table.
#include <string>
#include <string_view>
#include <vector>

#include "Keys.h"
#include "Secret.h"
#include "Status.h"

namespace age {

struct KeyKind {
    // What the window's lists call it: "age X25519".
    std::string_view name;
    // How its recipients' texts begin ("age1"); for an SSH kind, its type.
    std::string_view prefix;
    // A recipient of the kind, cut short, as hints show one: "age1...".
    std::string_view example;
    // How its identities' lines begin; empty for a kind whose secret keys
    // come whole in key files (SSH).
    std::string_view secretPrefix;
    // An SSH public key line: the type, the key in base64, a comment.
    bool ssh;
    // Its recipients carry the post-quantum label: a file for them is for
    // post-quantum keys only (CheckRecipientsCanShare).
    bool postQuantum;
    Status (*parseRecipient)(std::string_view text, RecipientPtr& out);
    // nullptr when secretPrefix is empty.
    Status (*parseIdentity)(std::string_view line, IdentityPtr& out);
    // A new identity's text and its recipient's; false when the random
    // generator fails. nullptr: keygen does not make this kind.
    bool (*generate)(SecretText& identity, std::string& recipient);
};

// The table, in the order the parsers try the prefixes.
struct KeyKindList {
    const KeyKind* first;
    const KeyKind* last;
    const KeyKind* begin() const { return first; }
    const KeyKind* end() const { return last; }
};
KeyKindList KeyKinds();

// The kind whose prefix text starts with, the first in the table; nullptr
// for none.
const KeyKind* RecipientKindOf(std::string_view text);
// The kind whose secret prefix line starts with; nullptr for none.
const KeyKind* IdentityKindOf(std::string_view line);
// The kind keygen makes, post-quantum or classic: the first of the table
// that keygen makes with that answer.
const KeyKind& KeygenKind(bool postQuantum);

// How a recipient's text may begin, for messages and hints: "age1...,
// ssh-ed25519 or ssh-rsa". A kind whose prefix extends another's is left
// out, its texts being among that one's. sshLines: the SSH kinds by their
// examples ("ssh-rsa ..."), not by their types alone.
std::string RecipientShapes(bool sshLines = false);

// "a", "a or b", "a, b or c" (with "or" as the conjunction).
std::string Joined(const std::vector<std::string>& items, std::string_view conjunction = "or");

}  // namespace age

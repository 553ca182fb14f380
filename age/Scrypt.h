#pragma once
// A passphrase as a recipient and as an identity: the "scrypt" stanza, a
// salt and a work factor, and the file key sealed under the scrypt hash.
#include "Keys.h"

namespace age {

class ScryptRecipient : public Recipient {
public:
    // workFactor: log2 of scrypt's N, 1..kMaxWorkFactor (tests lower it for
    // speed); Wrap refuses anything else.
    explicit ScryptRecipient(SecretBytes passphrase, int workFactor = kDefaultWorkFactor)
        : passphrase_(std::move(passphrase)), workFactor_(workFactor) {}

    Status Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const override;
    // A new label at each call: a passphrase shares its file with nothing,
    // not even another passphrase.
    std::vector<std::string> Labels() const override;
    std::string Encode() const override { return {}; }

private:
    SecretBytes passphrase_;
    int workFactor_;
};

class ScryptIdentity : public Identity {
public:
    // Files asking for more than 2^maxWorkFactor are refused before any work.
    explicit ScryptIdentity(SecretBytes passphrase, int maxWorkFactor = kMaxWorkFactor)
        : passphrase_(std::move(passphrase)), maxWorkFactor_(maxWorkFactor) {}

    // Code::WorkFactor above the limit, Code::WrongPassphrase when the
    // passphrase does not open the stanza, Code::Header when malformed.
    Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey) override;
    Status Recipients(std::vector<RecipientPtr>& out) override;
    bool IsPassphrase() const override { return true; }

private:
    SecretBytes passphrase_;
    int maxWorkFactor_;
};

}  // namespace age

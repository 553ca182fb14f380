#pragma once
// ssh-rsa keys of 2041 bits and more: recipients from public key lines,
// identities from private key files. The stanza is "ssh-rsa TAG" with the
// file key under RSA-OAEP (SHA-256, MGF1 with SHA-256, the label
// "age-encryption.org/v1/ssh-rsa").
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Keys.h"
#include "SshWire.h"

namespace age {

// The smallest modulus taken, as age takes it: 256 bytes long, which a key
// of 2041 bits has already. Identities too (age opens with any size): a key
// that nothing should lock to is better refused when it is read.
constexpr int kMinRsaBits = 256 * 8 - 7;

struct EvpKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

class SshRsaRecipient : public Recipient {
public:
    // From the key's blob: string "ssh-rsa", mpint e, mpint n. Code::BadKey
    // for anything else, and for a modulus under kMinRsaBits.
    static Status FromBlob(const std::vector<std::uint8_t>& blob, std::string comment, RecipientPtr& out);

    Status Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const override;
    std::string Encode() const override;

private:
    SshRsaRecipient() = default;
    std::shared_ptr<EVP_PKEY> key_;
    std::vector<std::uint8_t> blob_;
    std::string tag_, comment_;
};

class SshRsaIdentity : public Identity {
public:
    // From a private key libcrypto holds; its public key must be blob's.
    static Status FromKey(EvpKey key, const std::vector<std::uint8_t>& blob, IdentityPtr& out);

    // A stanza with the wrong arguments, or of this key's tag that does not
    // open to a file key, is Code::Header.
    Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey) override;
    Status Recipients(std::vector<RecipientPtr>& out) override;

private:
    SshRsaIdentity() = default;
    EvpKey key_;
    std::vector<std::uint8_t> blob_;
    std::string tag_;
};

// The parsers' entries for this kind: a public key line, the blob alone,
// the fields of an OpenSSH private key after the type (mpint n, e, d, iqmp,
// p, q), and a key libcrypto read.
Status ParseSshRsaRecipient(std::string_view text, RecipientPtr& out);
Status SshRsaRecipientFromBlob(const std::vector<std::uint8_t>& blob, RecipientPtr& out);
Status SshRsaFromOpenSsh(ssh::WireReader& fields, const std::vector<std::uint8_t>& blob, IdentityPtr& out);
Status SshRsaFromEvp(EVP_PKEY* key, IdentityPtr& out);

}  // namespace age

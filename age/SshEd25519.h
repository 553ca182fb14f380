#pragma once
// ssh-ed25519 keys: recipients from public key lines, identities from
// private key files. The stanza is "ssh-ed25519 TAG SHARE": X25519 between
// an ephemeral key and the Ed25519 key taken to its Montgomery form, the
// shared secret tweaked by X25519 with a scalar derived from the key's blob,
// and the file key sealed under HKDF of the result.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Keys.h"
#include "SshWire.h"

namespace age {

// The Montgomery u = (1 + y) / (1 - y) mod 2^255 - 19 of the Edwards point
// whose encoding (y, and the sign of x in the top bit) is ed; 0 for y = 1.
// False when ed is no point of the curve. Public data only.
bool EdwardsToMontgomery(const std::uint8_t ed[32], std::uint8_t u[32]);

class SshEd25519Recipient : public Recipient {
public:
    // From the key's blob: string "ssh-ed25519", string of 32 bytes.
    // Code::BadKey for anything else, a point off the curve or of small
    // order.
    static Status FromBlob(const std::vector<std::uint8_t>& blob, std::string comment, RecipientPtr& out);

    Status Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const override;
    std::string Encode() const override;
    const std::array<std::uint8_t, 32>& MontgomeryKey() const { return u_; }

private:
    SshEd25519Recipient() = default;
    std::vector<std::uint8_t> blob_;
    std::string tag_, comment_;
    std::array<std::uint8_t, 32> u_{};
};

class SshEd25519Identity : public Identity {
public:
    // From the private key's 32-byte seed; blob is the public key that the
    // file names, which the seed must give. Code::BadKey when it does not.
    static Status FromSeed(const std::uint8_t seed[32], const std::vector<std::uint8_t>& blob, IdentityPtr& out);

    // A stanza with the wrong arguments or share, or of this key's tag that
    // does not open, is Code::Header.
    Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey) override;
    Status Recipients(std::vector<RecipientPtr>& out) override;

private:
    SshEd25519Identity() = default;
    SecretBytes scalar_;
    std::array<std::uint8_t, 32> u_{};
    std::vector<std::uint8_t> blob_;
    std::string tag_;
};

// The parsers' entries for this kind: a public key line, the blob alone,
// the fields of an OpenSSH private key after the type (string public key,
// string seed and public key), and a key libcrypto read.
Status ParseSshEd25519Recipient(std::string_view text, RecipientPtr& out);
Status SshEd25519RecipientFromBlob(const std::vector<std::uint8_t>& blob, RecipientPtr& out);
Status SshEd25519FromOpenSsh(ssh::WireReader& fields, const std::vector<std::uint8_t>& blob, IdentityPtr& out);
Status SshEd25519FromEvp(EVP_PKEY* key, IdentityPtr& out);

}  // namespace age

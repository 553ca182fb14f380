#pragma once
// Hybrid post-quantum keys (ML-KEM-768 with X25519, as X-Wing): recipients
// "age1pq1..." (the 1,216-byte public key in Bech32), identities
// "AGE-SECRET-KEY-PQ-1..." (the 32-byte seed), and the "mlkem768x25519"
// stanza that wraps the file key with HPKE. Files for them are read by
// age 1.3 and later. A kind behind the interfaces of Keys.h: its recipients
// carry the "postquantum" label, so that a file for one is never also
// opened by a classic key, which would undo the protection.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Header.h"
#include "Keys.h"
#include "Secret.h"
#include "Status.h"
#include "XWing.h"

namespace age {

constexpr char kPqStanzaType[] = "mlkem768x25519";
// The HPKE info string of the stanza.
constexpr char kPqHpkeInfo[] = "age-encryption.org/mlkem768x25519";
constexpr std::size_t kPqEncapsulationSize = xwing::kCiphertextSize;
constexpr char kPostQuantumLabel[] = "postquantum";

class PqRecipient : public Recipient {
public:
    // From "age1pq1..." (lower case only). Refuses a key whose ML-KEM part
    // fails the modulus check or whose X25519 part is of low order: nothing
    // could be sealed to it.
    static std::optional<PqRecipient> Parse(std::string_view text);
    static std::optional<PqRecipient> FromPublicKey(const std::uint8_t key[xwing::kPublicKeySize]);

    Status Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const override;
    std::vector<std::string> Labels() const override { return {kPostQuantumLabel}; }
    std::string Encode() const override;
    const std::vector<std::uint8_t>& PublicKey() const { return key_; }

private:
    explicit PqRecipient(std::vector<std::uint8_t> key) : key_(std::move(key)) {}
    std::vector<std::uint8_t> key_;
};

class PqIdentity : public Identity {
public:
    // From "AGE-SECRET-KEY-PQ-1..." (upper case only).
    static std::optional<PqIdentity> Parse(std::string_view text);
    // A new identity from the random generator; nullopt only when libcrypto
    // fails.
    static std::optional<PqIdentity> Generate();
    static std::optional<PqIdentity> FromSeed(const std::uint8_t seed[xwing::kSecretKeySize]);

    // A stanza of this kind that is malformed is Code::Header; one that does
    // not open is another's.
    Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey) override;
    Status Recipients(std::vector<RecipientPtr>& out) override;

    SecretText Encode() const;
    const PqRecipient& Recipient() const { return recipient_; }
    const SecretBytes& Seed() const { return seed_; }

private:
    PqIdentity(SecretBytes seed, PqRecipient recipient) : seed_(std::move(seed)), recipient_(std::move(recipient)) {}
    SecretBytes seed_;
    PqRecipient recipient_;
};

// The stanza: "mlkem768x25519", the HPKE encapsulation in canonical base64,
// and the sealed file key as the body.
Stanza FormatPqStanza(const std::uint8_t enc[kPqEncapsulationSize], const std::vector<std::uint8_t>& body);
// ours is false for a stanza of another type (nothing read, ok status).
// Code::Header for an "mlkem768x25519" stanza without exactly two
// arguments, whose second is not the canonical base64 of 1,120 bytes, or
// whose body is not 32 bytes.
Status ParsePqStanza(const Stanza& stanza, bool& ours, std::array<std::uint8_t, kPqEncapsulationSize>& enc);

// Wraps the 16-byte file key. Code::BadKey when the recipient's key is
// refused, Code::Crypto when libcrypto fails.
Status WrapPq(const SecretBytes& fileKey, const PqRecipient& recipient, Stanza& out);
// A stanza of another type, or one sealed for another key, leaves fileKey
// empty with an ok status; a malformed one is Code::Header.
Status UnwrapPq(const Stanza& stanza, const PqIdentity& identity, SecretBytes& fileKey);

// The parsers' entries for this kind.
Status ParsePqRecipient(std::string_view text, RecipientPtr& out);
Status ParsePqIdentity(std::string_view text, IdentityPtr& out);

}  // namespace age

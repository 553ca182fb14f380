#pragma once
// X25519 recipients ("age1...") and identities ("AGE-SECRET-KEY-1..."): the
// "X25519" stanza, an ephemeral share and the file key sealed under a key
// derived from the shared secret.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Keys.h"

namespace age {

class X25519Recipient : public Recipient {
public:
    // From "age1..." (lower case only).
    static std::optional<X25519Recipient> Parse(std::string_view text);
    static X25519Recipient FromPublicKey(const std::array<std::uint8_t, 32>& key) { return X25519Recipient(key); }

    Status Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const override;
    std::string Encode() const override;
    const std::array<std::uint8_t, 32>& PublicKey() const { return key_; }

private:
    explicit X25519Recipient(const std::array<std::uint8_t, 32>& key) : key_(key) {}
    std::array<std::uint8_t, 32> key_;
};

class X25519Identity : public Identity {
public:
    // From "AGE-SECRET-KEY-1..." (upper case only).
    static std::optional<X25519Identity> Parse(std::string_view text);
    // A new identity from the random generator; nullopt only when libcrypto
    // fails.
    static std::optional<X25519Identity> Generate();
    static std::optional<X25519Identity> FromSecret(const std::uint8_t secret[32]);

    // A stanza of this kind that is malformed, or whose share is of low
    // order, is Code::Header; one that does not open is another's.
    Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey) override;
    Status Recipients(std::vector<RecipientPtr>& out) override;

    // "AGE-SECRET-KEY-1...", held as the secret it is.
    SecretText Encode() const;
    const X25519Recipient& Recipient() const { return recipient_; }
    const SecretBytes& Secret() const { return secret_; }

private:
    X25519Identity(SecretBytes secret, X25519Recipient recipient)
        : secret_(std::move(secret)), recipient_(recipient) {}
    SecretBytes secret_;
    X25519Recipient recipient_;
};

// The parsers' entries for this kind.
Status ParseX25519Recipient(std::string_view text, RecipientPtr& out);
Status ParseX25519Identity(std::string_view text, IdentityPtr& out);

}  // namespace age

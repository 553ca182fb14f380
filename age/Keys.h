#pragma once
// X25519 recipients ("age1...") and identities ("AGE-SECRET-KEY-1..."), the
// identity and recipient files, and the stanzas that wrap the 16-byte file
// key for a recipient or a passphrase.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Header.h"
#include "Secret.h"
#include "Status.h"

namespace age {

constexpr std::size_t kFileKeySize = 16;
constexpr int kDefaultWorkFactor = 18;
constexpr int kMaxWorkFactor = 22;

class X25519Recipient {
public:
    // From "age1..." (lower case only).
    static std::optional<X25519Recipient> Parse(std::string_view text);
    static X25519Recipient FromPublicKey(const std::array<std::uint8_t, 32>& key) { return X25519Recipient(key); }

    std::string Encode() const;
    const std::array<std::uint8_t, 32>& PublicKey() const { return key_; }

private:
    explicit X25519Recipient(const std::array<std::uint8_t, 32>& key) : key_(key) {}
    std::array<std::uint8_t, 32> key_;
};

class X25519Identity {
public:
    // From "AGE-SECRET-KEY-1..." (upper case only).
    static std::optional<X25519Identity> Parse(std::string_view text);
    // A new identity from the random generator; nullopt only when libcrypto
    // fails.
    static std::optional<X25519Identity> Generate();
    static std::optional<X25519Identity> FromSecret(const std::uint8_t secret[32]);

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

// An identity file: one identity a line, "#" comments and blank lines
// skipped, LF or CRLF. Code::BadKey naming the line for anything else.
Status ParseIdentityFile(std::string_view text, std::vector<X25519Identity>& out);
// A recipients file in the same shape, with "age1..." lines.
Status ParseRecipientsFile(std::string_view text, std::vector<X25519Recipient>& out);

// The most X25519 recipients one file can have: their stanzas fill a header
// of kMaxHeaderSize bytes.
std::size_t MaxRecipients();
// That limit in words, for messages: "1 MiB, the most accepted, which holds
// N recipients".
std::string HeaderLimitText();

// Wrapping the file key. Code::Crypto only when libcrypto fails.
Status WrapX25519(const SecretBytes& fileKey, const X25519Recipient& recipient, Stanza& out);
Status WrapScrypt(const SecretBytes& fileKey, const SecretBytes& passphrase, int workFactor, Stanza& out);

// Unwrapping. An X25519 stanza addressed elsewhere leaves fileKey empty
// with an ok status; a malformed one is Code::Header.
Status UnwrapX25519(const Stanza& stanza, const X25519Identity& identity, SecretBytes& fileKey);
// Code::WorkFactor above maxWorkFactor, Code::WrongPassphrase when the
// passphrase does not open it, Code::Header when malformed.
Status UnwrapScrypt(const Stanza& stanza, const SecretBytes& passphrase, int maxWorkFactor, SecretBytes& fileKey);

}  // namespace age

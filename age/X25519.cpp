/*
 * Wraps a file key for an X25519 public key and opens it with the matching secret. Wrap makes a
 * one-time key pair, derives a stanza key from the shared secret and puts the public half, the
 * share, in the stanza; Unwrap gets the same shared secret from its own secret and that share.
 * Both go through StanzaKey, so they agree on salt and label. The keys' text forms are Bech32 with
 * a different prefix for each kind.
 */
#include "X25519.h"

#include <cstring>

#include "Base64.h"
#include "Bech32.h"
#include "Crypto.h"

namespace age {

namespace {

constexpr char kRecipientHrp[] = "age";
constexpr char kIdentityHrp[] = "AGE-SECRET-KEY-";
constexpr char kLabel[] = "age-encryption.org/v1/X25519";
constexpr char kType[] = "X25519";

// The stanza key: HKDF over the shared secret, salted with the share and the
// recipient's public key.
bool StanzaKey(const SecretBytes& shared, const std::uint8_t share[32], const std::uint8_t recipient[32],
               std::uint8_t key[32])
{
    // The share comes first and the recipient's key second. Swapping them on one side only would
    // give different keys, and no stanza would open.
    std::uint8_t salt[64];
    std::memcpy(salt, share, 32);
    std::memcpy(salt + 32, recipient, 32);
    return crypto::Hkdf(shared.data(), shared.size(), salt, sizeof salt, kLabel, key);
}

}  // namespace

std::optional<X25519Recipient> X25519Recipient::Parse(std::string_view text)
{
    auto d = bech32::Decode(text);
    // The prefix keeps other Bech32 text out, and the length check comes before the fixed copy of
    // 32 bytes.
    if (!d || d->hrp != kRecipientHrp || d->data.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::memcpy(key.data(), d->data.data(), 32);
    return X25519Recipient(key);
}

std::string X25519Recipient::Encode() const
{
    return std::string(View(bech32::Encode(kRecipientHrp, key_.data(), key_.size())));
}

Status X25519Recipient::Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const
{
    // A new ephemeral secret for each call makes two wraps of one file key differ, even for the
    // same recipient. It is not stored, as the share is all the other side needs.
    SecretBytes ephemeral(32), shared(32), key(32);
    std::uint8_t share[32];
    if (!crypto::RandomBytes(ephemeral.data(), 32) || !crypto::X25519Public(ephemeral.data(), share) ||
        !crypto::X25519Shared(ephemeral.data(), key_.data(), shared.data()) ||
        !StanzaKey(shared, share, key_.data(), key.data()))
        return Fail(Code::Crypto, "cannot derive a key for the recipient");
    Stanza st;
    st.args = {kType, base64::EncodeRaw(share, 32)};
    if (!crypto::SealFileKey(key.data(), fileKey, st.body)) return Fail(Code::Crypto, "cannot encrypt the file key");
    out.push_back(std::move(st));
    return Status::Ok();
}

// Reads exactly 32 bytes. The public key is derived here once and kept, because Unwrap needs it
// for the salt of each stanza it tries.
std::optional<X25519Identity> X25519Identity::FromSecret(const std::uint8_t secret[32])
{
    std::array<std::uint8_t, 32> pub{};
    if (!crypto::X25519Public(secret, pub.data())) return std::nullopt;
    return X25519Identity(SecretBytes(secret, secret + 32), X25519Recipient::FromPublicKey(pub));
}

std::optional<X25519Identity> X25519Identity::Parse(std::string_view text)
{
    auto d = bech32::DecodeSecret(text, kIdentityHrp);
    if (!d || d->data.size() != 32) return std::nullopt;
    return FromSecret(d->data.data());
}

std::optional<X25519Identity> X25519Identity::Generate()
{
    SecretBytes secret(32);
    if (!crypto::RandomBytes(secret.data(), secret.size())) return std::nullopt;
    return FromSecret(secret.data());
}

SecretText X25519Identity::Encode() const { return bech32::Encode(kIdentityHrp, secret_.data(), secret_.size()); }

Status X25519Identity::Recipients(std::vector<RecipientPtr>& out)
{
    // Hands out a copy, so the recipient may outlive the identity.
    out.push_back(std::make_shared<X25519Recipient>(recipient_));
    return Status::Ok();
}

Status X25519Identity::Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey)
{
    fileKey.clear();
    // The stanza does not name its key, so each X25519 stanza is tried in turn until one opens. A
    // malformed one ends the search with an error, even if a later one would have opened.
    for (const Stanza& stanza : stanzas) {
        if (stanza.args.empty() || stanza.args[0] != kType) continue;
        if (stanza.args.size() != 2) return Fail(Code::Header, "damaged header: X25519 stanza with wrong arguments");
        const auto share = base64::DecodeRaw(stanza.args[1]);
        if (!share || share->size() != 32) return Fail(Code::Header, "damaged header: malformed X25519 share");
        // A sealed file key has one possible length, the key and its tag, so another size is
        // damage and not a stanza for somebody else.
        if (stanza.body.size() != kFileKeySize + crypto::kTagSize)
            return Fail(Code::Header, "damaged header: X25519 stanza body of the wrong size");
        SecretBytes shared(32), key(32);
        if (!crypto::X25519Shared(secret_.data(), share->data(), shared.data()))
            return Fail(Code::Header, "damaged header: X25519 share of low order");
        // The salt takes this identity's own public key, the counterpart of key_ in Wrap. A stanza
        // made for another recipient thus gives a different key and fails to open.
        if (!StanzaKey(shared, share->data(), recipient_.PublicKey().data(), key.data()))
            return Fail(Code::Crypto, "cannot derive the stanza key");
        // One that does not open is for another recipient.
        if (crypto::OpenFileKey(key.data(), stanza.body, fileKey)) return Status::Ok();
    }
    // Ok here does not mean that a key was found, only that no stanza was damaged.
    return Status::Ok();
}

Status ParseX25519Recipient(std::string_view text, RecipientPtr& out)
{
    auto r = X25519Recipient::Parse(text);
    // The reason for the refusal is not known at this point, so a wrong prefix, checksum or length
    // gives the same message.
    if (!r) return Fail(Code::BadKey, "is not an age1 recipient");
    out = std::make_shared<X25519Recipient>(*r);
    return Status::Ok();
}

Status ParseX25519Identity(std::string_view text, IdentityPtr& out)
{
    auto id = X25519Identity::Parse(text);
    if (!id) return Fail(Code::BadKey, "is not an age secret key");
    // The identity is moved into shared ownership, so its secret is not copied out of the parsed
    // value.
    out = std::make_shared<X25519Identity>(std::move(*id));
    return Status::Ok();
}

}  // namespace age

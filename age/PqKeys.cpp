/*
 * Turns hybrid post-quantum keys into text and back, and wraps and unwraps a file key as one
 * stanza. Decoded text has its length checked before FromPublicKey or FromSeed builds the object,
 * and those two hold the checks on the key itself. Sealing goes from Wrap through WrapPq to
 * FormatPqStanza, opening from Unwrap through UnwrapPq to ParsePqStanza and then HPKE. When
 * unwrapping, an ok status with an empty file key means that no stanza was for this identity, so
 * callers must look at both.
 */
#include "PqKeys.h"

#include <cstring>

#include "Base64.h"
#include "Bech32.h"
#include "Crypto.h"
#include "Hpke.h"
#include "Keys.h"

namespace age {

namespace {

constexpr char kRecipientHrp[] = "age1pq";
constexpr char kIdentityHrp[] = "AGE-SECRET-KEY-PQ-";
constexpr std::size_t kBodySize = kFileKeySize + hpke::kTagSize;

// X25519 of any scalar with a low-order value is all zeros, which libcrypto
// refuses.
bool X25519PartUsable(const std::uint8_t pkX[32])
{
    // The scalar is a fixed, public value and the output is thrown away; only success matters.
    // X25519 clamps a scalar to a multiple of 8, so a point of low order gives zero whatever bytes
    // are used here.
    std::uint8_t scalar[32], out[32];
    std::memset(scalar, 0x5a, sizeof scalar);
    return crypto::X25519Shared(scalar, pkX, out);
}

}  // namespace

std::optional<PqRecipient> PqRecipient::FromPublicKey(const std::uint8_t key[xwing::kPublicKeySize])
{
    // The ML-KEM key takes the first 1,184 bytes and the X25519 key the last 32 of the 1,216. The
    // constructor is private and called only here, so parsed and derived recipients alike have
    // passed both checks.
    if (!mlkem768::CheckEncapsulationKey(key) || !X25519PartUsable(key + mlkem768::kEncapsulationKeySize))
        return std::nullopt;
    return PqRecipient(std::vector<std::uint8_t>(key, key + xwing::kPublicKeySize));
}

std::optional<PqRecipient> PqRecipient::Parse(std::string_view text)
{
    auto d = bech32::Decode(text);
    // The size must be settled before FromPublicKey, which takes a bare pointer and reads 1,216
    // bytes whatever the vector holds.
    if (!d || d->hrp != kRecipientHrp || d->data.size() != xwing::kPublicKeySize) return std::nullopt;
    return FromPublicKey(d->data.data());
}

std::string PqRecipient::Encode() const
{
    return std::string(View(bech32::Encode(kRecipientHrp, key_.data(), key_.size())));
}

std::optional<PqIdentity> PqIdentity::FromSeed(const std::uint8_t seed[xwing::kSecretKeySize])
{
    std::uint8_t pk[xwing::kPublicKeySize];
    // The public half is recomputed from the seed, so the text of an identity cannot carry a
    // recipient that does not match it.
    if (!xwing::PublicKey(seed, pk)) return std::nullopt;
    auto recipient = PqRecipient::FromPublicKey(pk);
    // A seed whose X25519 value were of low order cannot occur (the scalar
    // is clamped and the base point has large order).
    if (!recipient) return std::nullopt;
    return PqIdentity(SecretBytes(seed, seed + xwing::kSecretKeySize), std::move(*recipient));
}

std::optional<PqIdentity> PqIdentity::Parse(std::string_view text)
{
    auto d = bech32::DecodeSecret(text, kIdentityHrp);
    if (!d || d->data.size() != xwing::kSecretKeySize) return std::nullopt;
    return FromSeed(d->data.data());
}

std::optional<PqIdentity> PqIdentity::Generate()
{
    SecretBytes seed(xwing::kSecretKeySize);
    if (!crypto::RandomBytes(seed.data(), seed.size())) return std::nullopt;
    return FromSeed(seed.data());
}

SecretText PqIdentity::Encode() const { return bech32::Encode(kIdentityHrp, seed_.data(), seed_.size()); }

Stanza FormatPqStanza(const std::uint8_t enc[kPqEncapsulationSize], const std::vector<std::uint8_t>& body)
{
    Stanza s;
    s.args = {kPqStanzaType, base64::EncodeRaw(enc, kPqEncapsulationSize)};
    s.body = body;
    return s;
}

Status ParsePqStanza(const Stanza& stanza, bool& ours, std::array<std::uint8_t, kPqEncapsulationSize>& enc)
{
    ours = !stanza.args.empty() && stanza.args[0] == kPqStanzaType;
    if (!ours) return Status::Ok();
    // ours stays true on the errors below, which tells a damaged stanza of this type from one of
    // another type.
    if (stanza.args.size() != 2)
        return Fail(Code::Header, "damaged header: mlkem768x25519 stanza with wrong arguments");
    const auto decoded = base64::DecodeRaw(stanza.args[1]);
    if (!decoded || decoded->size() != kPqEncapsulationSize)
        return Fail(Code::Header, "damaged header: malformed mlkem768x25519 encapsulation");
    // Checked before any decryption, so that a body of another length cannot
    // probe the key.
    if (stanza.body.size() != kBodySize)
        return Fail(Code::Header, "damaged header: mlkem768x25519 stanza body of the wrong size");
    std::memcpy(enc.data(), decoded->data(), kPqEncapsulationSize);
    return Status::Ok();
}

Status WrapPq(const SecretBytes& fileKey, const PqRecipient& recipient, Stanza& out)
{
    if (fileKey.size() != kFileKeySize) return Fail(Code::Usage, "the file key must be 16 bytes");
    std::uint8_t enc[kPqEncapsulationSize];
    std::vector<std::uint8_t> body(kBodySize);
    // The info string must be the same here and in UnwrapPq: HPKE mixes it into the key, so a
    // difference would keep the stanza from opening. out is assigned only on success.
    switch (hpke::SealBase(recipient.PublicKey().data(), kPqHpkeInfo, "", fileKey.data(), fileKey.size(), enc,
                           body.data())) {
    case KemResult::Ok:
        out = FormatPqStanza(enc, body);
        return Status::Ok();
    case KemResult::BadKey:
        return Fail(Code::BadKey, "the post-quantum recipient's key cannot be used");
    default:
        return Fail(Code::Crypto, "cannot encrypt the file key for the post-quantum recipient");
    }
}

Status UnwrapPq(const Stanza& stanza, const PqIdentity& identity, SecretBytes& fileKey)
{
    fileKey.clear();
    bool ours = false;
    std::array<std::uint8_t, kPqEncapsulationSize> enc{};
    Status s = ParsePqStanza(stanza, ours, enc);
    if (!s.ok() || !ours) return s;
    // Opened into a scratch buffer, so fileKey stays empty on each failing path. The parse has
    // fixed the body at 32 bytes, of which 16 are the tag, so the 16-byte buffer fits the result.
    SecretBytes plain(kFileKeySize);
    switch (hpke::OpenBase(enc.data(), identity.Seed().data(), kPqHpkeInfo, "", stanza.body.data(),
                           stanza.body.size(), plain.data())) {
    case KemResult::Ok:
        fileKey = std::move(plain);
        return Status::Ok();
    case KemResult::Unopened:  // sealed for another key, or damaged: either way not for this one
        return Status::Ok();
    case KemResult::BadCiphertext:
        return Fail(Code::Header, "damaged header: mlkem768x25519 encapsulation with an X25519 share of low order");
    default:
        return Fail(Code::Crypto, "cannot derive the stanza key");
    }
}

Status PqRecipient::Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const
{
    Stanza st;
    Status s = WrapPq(fileKey, *this, st);
    if (s.ok()) out.push_back(std::move(st));
    return s;
}

Status PqIdentity::Recipients(std::vector<RecipientPtr>& out)
{
    out.push_back(std::make_shared<PqRecipient>(recipient_));
    return Status::Ok();
}

Status PqIdentity::Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey)
{
    fileKey.clear();
    for (const Stanza& stanza : stanzas) {
        Status s = UnwrapPq(stanza, *this, fileKey);
        // Ends at the first error or the first key found. Given stanzas of another type, for
        // another key and for this one, the first two give ok with an empty key and the third
        // fills it; a malformed one of this type ahead of it would stop the search.
        if (!s.ok() || !fileKey.empty()) return s;
    }
    return Status::Ok();
}

Status ParsePqRecipient(std::string_view text, RecipientPtr& out)
{
    auto r = PqRecipient::Parse(text);
    if (!r) return Fail(Code::BadKey, "is not an age1pq1 post-quantum recipient");
    out = std::make_shared<PqRecipient>(std::move(*r));
    return Status::Ok();
}

Status ParsePqIdentity(std::string_view text, IdentityPtr& out)
{
    auto id = PqIdentity::Parse(text);
    if (!id) return Fail(Code::BadKey, "is not an age post-quantum secret key");
    out = std::make_shared<PqIdentity>(std::move(*id));
    return Status::Ok();
}

}  // namespace age

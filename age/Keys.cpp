#include "Keys.h"

#include <cstring>

#include "Base64.h"
#include "Bech32.h"
#include "Crypto.h"

namespace age {

namespace {

constexpr char kRecipientHrp[] = "age";
constexpr char kIdentityHrp[] = "AGE-SECRET-KEY-";
constexpr char kX25519Label[] = "age-encryption.org/v1/X25519";
constexpr char kScryptLabel[] = "age-encryption.org/v1/scrypt";
constexpr std::uint8_t kZeroNonce[crypto::kNonceSize] = {};

// Splits text into lines (LF or CRLF) and hands each line that is neither
// blank nor a comment to take, with its 1-based number.
template <class Take>
Status ForEachKeyLine(std::string_view text, const char* what, Take take)
{
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (!take(line))
            return Fail(Code::BadKey, "line " + std::to_string(number) + " is not " + what);
    }
    return Status::Ok();
}

// ChaCha20-Poly1305 under a key derived for one stanza, zero nonce.
Status SealFileKey(const std::uint8_t key[32], const SecretBytes& fileKey, Stanza& out)
{
    out.body.assign(kFileKeySize + crypto::kTagSize, 0);
    if (!crypto::Seal(key, kZeroNonce, fileKey.data(), fileKey.size(), out.body.data()))
        return Fail(Code::Crypto, "cannot encrypt the file key");
    return Status::Ok();
}

bool OpenFileKey(const std::uint8_t key[32], const Stanza& stanza, SecretBytes& fileKey)
{
    SecretBytes plain(kFileKeySize);
    if (!crypto::Open(key, kZeroNonce, stanza.body.data(), kFileKeySize, plain.data())) return false;
    fileKey = std::move(plain);
    return true;
}

bool IsDecimalWorkFactor(const std::string& s)
{
    if (s.empty() || s.size() > 2 || s[0] < '1' || s[0] > '9') return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<X25519Recipient> X25519Recipient::Parse(std::string_view text)
{
    auto d = bech32::Decode(text);
    if (!d || d->hrp != kRecipientHrp || d->data.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::memcpy(key.data(), d->data.data(), 32);
    return X25519Recipient(key);
}

std::string X25519Recipient::Encode() const
{
    return std::string(View(bech32::Encode(kRecipientHrp, key_.data(), key_.size())));
}

std::optional<X25519Identity> X25519Identity::FromSecret(const std::uint8_t secret[32])
{
    std::array<std::uint8_t, 32> pub{};
    if (!crypto::X25519Public(secret, pub.data())) return std::nullopt;
    return X25519Identity(SecretBytes(secret, secret + 32), X25519Recipient::FromPublicKey(pub));
}

std::optional<X25519Identity> X25519Identity::Parse(std::string_view text)
{
    auto d = bech32::Decode(text);
    if (!d || d->hrp != kIdentityHrp || d->data.size() != 32) return std::nullopt;
    return FromSecret(d->data.data());
}

std::optional<X25519Identity> X25519Identity::Generate()
{
    SecretBytes secret(32);
    if (!crypto::RandomBytes(secret.data(), secret.size())) return std::nullopt;
    return FromSecret(secret.data());
}

SecretText X25519Identity::Encode() const { return bech32::Encode(kIdentityHrp, secret_.data(), secret_.size()); }

Status ParseIdentityFile(std::string_view text, std::vector<X25519Identity>& out)
{
    std::vector<X25519Identity> found;
    Status s = ForEachKeyLine(text, "an age secret key", [&](std::string_view line) {
        auto id = X25519Identity::Parse(line);
        if (!id) return false;
        found.push_back(std::move(*id));
        return true;
    });
    if (!s.ok()) return s;
    if (found.empty()) return Fail(Code::BadKey, "no identity in the file");
    for (auto& id : found) out.push_back(std::move(id));
    return s;
}

Status ParseRecipientsFile(std::string_view text, std::vector<X25519Recipient>& out)
{
    std::vector<X25519Recipient> found;
    Status s = ForEachKeyLine(text, "an age1 recipient", [&](std::string_view line) {
        auto r = X25519Recipient::Parse(line);
        if (!r) return false;
        found.push_back(*r);
        return true;
    });
    if (!s.ok()) return s;
    if (found.empty()) return Fail(Code::BadKey, "no recipient in the file");
    out.insert(out.end(), found.begin(), found.end());
    return s;
}

std::size_t MaxRecipients()
{
    // The shape of every X25519 stanza: the ephemeral share, and the file
    // key sealed under its tag.
    const Stanza x25519{{"X25519", base64::EncodeRaw(std::vector<std::uint8_t>(32))},
                        std::vector<std::uint8_t>(kFileKeySize + crypto::kTagSize)};
    return StanzasThatFit(x25519);
}

std::string HeaderLimitText()
{
    static_assert(kMaxHeaderSize == 1u << 20, "the text says 1 MiB");
    return "1 MiB, the most accepted, which holds " + std::to_string(MaxRecipients()) + " recipients";
}

Status WrapX25519(const SecretBytes& fileKey, const X25519Recipient& recipient, Stanza& out)
{
    SecretBytes ephemeral(32), shared(32), key(32);
    std::uint8_t share[32];
    if (!crypto::RandomBytes(ephemeral.data(), 32) || !crypto::X25519Public(ephemeral.data(), share) ||
        !crypto::X25519Shared(ephemeral.data(), recipient.PublicKey().data(), shared.data()))
        return Fail(Code::Crypto, "cannot derive a key for the recipient");
    std::uint8_t salt[64];
    std::memcpy(salt, share, 32);
    std::memcpy(salt + 32, recipient.PublicKey().data(), 32);
    if (!crypto::Hkdf(shared.data(), 32, salt, sizeof salt, kX25519Label, key.data()))
        return Fail(Code::Crypto, "cannot derive a key for the recipient");
    out.args = {"X25519", base64::EncodeRaw(share, 32)};
    return SealFileKey(key.data(), fileKey, out);
}

Status UnwrapX25519(const Stanza& stanza, const X25519Identity& identity, SecretBytes& fileKey)
{
    fileKey.clear();
    if (stanza.args.empty() || stanza.args[0] != "X25519") return Status::Ok();
    if (stanza.args.size() != 2) return Fail(Code::Header, "damaged header: X25519 stanza with wrong arguments");
    const auto share = base64::DecodeRaw(stanza.args[1]);
    if (!share || share->size() != 32) return Fail(Code::Header, "damaged header: malformed X25519 share");
    if (stanza.body.size() != kFileKeySize + crypto::kTagSize)
        return Fail(Code::Header, "damaged header: X25519 stanza body of the wrong size");
    SecretBytes shared(32), key(32);
    if (!crypto::X25519Shared(identity.Secret().data(), share->data(), shared.data()))
        return Fail(Code::Header, "damaged header: X25519 share of low order");
    std::uint8_t salt[64];
    std::memcpy(salt, share->data(), 32);
    std::memcpy(salt + 32, identity.Recipient().PublicKey().data(), 32);
    if (!crypto::Hkdf(shared.data(), 32, salt, sizeof salt, kX25519Label, key.data()))
        return Fail(Code::Crypto, "cannot derive the stanza key");
    OpenFileKey(key.data(), stanza, fileKey);  // no match leaves it empty
    return Status::Ok();
}

Status WrapScrypt(const SecretBytes& fileKey, const SecretBytes& passphrase, int workFactor, Stanza& out)
{
    if (workFactor < 1 || workFactor > kMaxWorkFactor) return Fail(Code::Usage, "scrypt work factor out of range");
    std::uint8_t salt[16];
    if (!crypto::RandomBytes(salt, sizeof salt)) return Fail(Code::Crypto, "no random salt");
    std::uint8_t labelled[sizeof kScryptLabel - 1 + 16];
    std::memcpy(labelled, kScryptLabel, sizeof kScryptLabel - 1);
    std::memcpy(labelled + sizeof kScryptLabel - 1, salt, 16);
    SecretBytes key(32);
    if (!crypto::Scrypt(passphrase, labelled, sizeof labelled, workFactor, key.data()))
        return Fail(Code::Crypto, "scrypt failed");
    out.args = {"scrypt", base64::EncodeRaw(salt, 16), std::to_string(workFactor)};
    return SealFileKey(key.data(), fileKey, out);
}

Status UnwrapScrypt(const Stanza& stanza, const SecretBytes& passphrase, int maxWorkFactor, SecretBytes& fileKey)
{
    fileKey.clear();
    if (stanza.args.size() != 3 || stanza.args[0] != "scrypt")
        return Fail(Code::Header, "damaged header: scrypt stanza with wrong arguments");
    const auto salt = base64::DecodeRaw(stanza.args[1]);
    if (!salt || salt->size() != 16) return Fail(Code::Header, "damaged header: malformed scrypt salt");
    // Any run of digits without a leading zero is well formed; more than two
    // digits is certainly above any limit.
    const std::string& wf = stanza.args[2];
    bool digits = !wf.empty() && wf[0] >= '1' && wf[0] <= '9';
    for (const char c : wf) digits = digits && c >= '0' && c <= '9';
    if (!digits) return Fail(Code::Header, "damaged header: malformed scrypt work factor");
    if (!IsDecimalWorkFactor(wf) || std::stoi(wf) > maxWorkFactor)
        return Fail(Code::WorkFactor, "scrypt work factor " + (wf.size() > 6 ? wf.substr(0, 6) + "..." : wf) +
                                          " is above the limit of " + std::to_string(maxWorkFactor));
    if (stanza.body.size() != kFileKeySize + crypto::kTagSize)
        return Fail(Code::Header, "damaged header: scrypt stanza body of the wrong size");
    std::uint8_t labelled[sizeof kScryptLabel - 1 + 16];
    std::memcpy(labelled, kScryptLabel, sizeof kScryptLabel - 1);
    std::memcpy(labelled + sizeof kScryptLabel - 1, salt->data(), 16);
    SecretBytes key(32);
    if (!crypto::Scrypt(passphrase, labelled, sizeof labelled, std::stoi(wf), key.data()))
        return Fail(Code::Crypto, "scrypt failed");
    if (!OpenFileKey(key.data(), stanza, fileKey)) return Fail(Code::WrongPassphrase, "wrong passphrase");
    return Status::Ok();
}

}  // namespace age

#include "SshEd25519.h"

#include <openssl/bn.h>

#include <cstring>
#include <memory>

#include "Base64.h"
#include "Crypto.h"

namespace age {

namespace {

constexpr char kType[] = "ssh-ed25519";
constexpr char kLabel[] = "age-encryption.org/v1/ssh-ed25519";

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The 32-byte key inside an ssh-ed25519 blob.
bool KeyOfBlob(const std::vector<std::uint8_t>& blob, const std::uint8_t*& key)
{
    ssh::WireReader r(blob.data(), blob.size());
    std::size_t size = 0;
    return r.Expect(kType) && r.String(key, size) && size == 32 && r.Left() == 0;
}

// The scalar that tweaks the shared secret: HKDF with no input key, the
// blob as salt.
bool Tweak(const std::vector<std::uint8_t>& blob, SecretBytes& tweak)
{
    static const std::uint8_t kNoKey = 0;
    tweak.assign(32, 0);
    return crypto::Hkdf(&kNoKey, 0, blob.data(), blob.size(), kLabel, tweak.data());
}

// The stanza key from X25519(ephemeral or identity, other side), tweaked.
bool StanzaKey(const SecretBytes& shared, const std::vector<std::uint8_t>& blob, const std::uint8_t share[32],
               const std::uint8_t u[32], std::uint8_t key[32])
{
    SecretBytes tweak, tweaked(32);
    if (!Tweak(blob, tweak) || !crypto::X25519Shared(tweak.data(), shared.data(), tweaked.data())) return false;
    std::uint8_t salt[64];
    std::memcpy(salt, share, 32);
    std::memcpy(salt + 32, u, 32);
    return crypto::Hkdf(tweaked.data(), tweaked.size(), salt, sizeof salt, kLabel, key);
}

}  // namespace

bool EdwardsToMontgomery(const std::uint8_t ed[32], std::uint8_t u[32])
{
    std::unique_ptr<BN_CTX, BnFree> ctx(BN_CTX_new());
    Bn p(BN_new()), y(nullptr), d(BN_new()), t(BN_new()), y2(BN_new()), num(BN_new()), den(BN_new()),
        one(BN_new());
    if (!ctx || !p || !d || !t || !y2 || !num || !den || !one) return false;
    std::uint8_t le[32];
    std::memcpy(le, ed, 32);
    le[31] &= 0x7F;  // the sign of x plays no part in u
    y.reset(BN_lebin2bn(le, 32, nullptr));
    // p = 2^255 - 19; d = -121665 / 121666.
    bool ok = y && BN_one(one.get()) && BN_lshift(p.get(), one.get(), 255) && BN_sub_word(p.get(), 19) &&
              BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) && BN_set_word(t.get(), 121666) &&
              BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) && BN_mul_word(d.get(), 121665) &&
              BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
    // The point is on the curve when x^2 = (y^2 - 1) / (d y^2 + 1) has a
    // root: zero, or a square (Euler's criterion).
    ok = ok && BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) &&
         BN_mod_sub(num.get(), y2.get(), one.get(), p.get(), ctx.get()) &&
         BN_mod_mul(den.get(), d.get(), y2.get(), p.get(), ctx.get()) &&
         BN_mod_add(den.get(), den.get(), one.get(), p.get(), ctx.get()) &&
         BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()) &&
         BN_mod_mul(num.get(), num.get(), den.get(), p.get(), ctx.get());
    if (!ok) return false;
    if (!BN_is_zero(num.get())) {
        if (!BN_sub(t.get(), p.get(), one.get()) || !BN_rshift1(t.get(), t.get()) ||
            !BN_mod_exp(t.get(), num.get(), t.get(), p.get(), ctx.get()) || !BN_is_one(t.get()))
            return false;
    }
    // u = (1 + y) / (1 - y), and 0 where 1 - y is 0.
    if (!BN_mod_sub(den.get(), one.get(), y.get(), p.get(), ctx.get())) return false;
    if (BN_is_zero(den.get())) {
        BN_zero(num.get());
    } else if (!BN_mod_add(num.get(), one.get(), y.get(), p.get(), ctx.get()) ||
               !BN_mod_inverse(den.get(), den.get(), p.get(), ctx.get()) ||
               !BN_mod_mul(num.get(), num.get(), den.get(), p.get(), ctx.get())) {
        return false;
    }
    return BN_bn2lebinpad(num.get(), u, 32) == 32;
}

Status SshEd25519Recipient::FromBlob(const std::vector<std::uint8_t>& blob, std::string comment, RecipientPtr& out)
{
    const std::uint8_t* key = nullptr;
    if (!KeyOfBlob(blob, key)) return Fail(Code::BadKey, "is not an ssh-ed25519 key: its blob is malformed");
    std::shared_ptr<SshEd25519Recipient> r(new SshEd25519Recipient());
    if (!EdwardsToMontgomery(key, r->u_.data())) return Fail(Code::BadKey, "is not an Ed25519 key: not a point of the curve");
    // A point of small order would give every sender the same secret.
    std::uint8_t probe[32], shared[32];
    std::memset(probe, 0x5A, sizeof probe);
    if (!crypto::X25519Shared(probe, r->u_.data(), shared))
        return Fail(Code::BadKey, "is an Ed25519 key of small order, which no file can be locked to");
    r->blob_ = blob;
    r->tag_ = ssh::Tag(blob);
    r->comment_ = std::move(comment);
    if (r->tag_.empty()) return Fail(Code::Crypto, "cannot hash the key");
    out = std::move(r);
    return Status::Ok();
}

std::string SshEd25519Recipient::Encode() const { return ssh::EncodePublicKeyLine(kType, blob_, comment_); }

Status SshEd25519Recipient::Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const
{
    SecretBytes ephemeral(32), shared(32), key(32);
    std::uint8_t share[32];
    if (!crypto::RandomBytes(ephemeral.data(), 32) || !crypto::X25519Public(ephemeral.data(), share) ||
        !crypto::X25519Shared(ephemeral.data(), u_.data(), shared.data()) ||
        !StanzaKey(shared, blob_, share, u_.data(), key.data()))
        return Fail(Code::Crypto, "cannot derive a key for the recipient");
    Stanza st;
    st.args = {kType, tag_, base64::EncodeRaw(share, 32)};
    if (!crypto::SealFileKey(key.data(), fileKey, st.body)) return Fail(Code::Crypto, "cannot encrypt the file key");
    out.push_back(std::move(st));
    return Status::Ok();
}

Status SshEd25519Identity::FromSeed(const std::uint8_t seed[32], const std::vector<std::uint8_t>& blob,
                                    IdentityPtr& out)
{
    const std::uint8_t* key = nullptr;
    if (!KeyOfBlob(blob, key)) return Fail(Code::BadKey, "is not an ssh-ed25519 key: its blob is malformed");
    // The seed's own public key must be the one the file names.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32), EVP_PKEY_free);
    std::uint8_t pub[32];
    std::size_t pubSize = sizeof pub;
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), pub, &pubSize) != 1 || pubSize != 32)
        return Fail(Code::Crypto, "cannot read the Ed25519 key");
    if (std::memcmp(pub, key, 32) != 0) return Fail(Code::BadKey, "holds an Ed25519 key that does not match its public key");
    std::shared_ptr<SshEd25519Identity> id(new SshEd25519Identity());
    // The X25519 scalar is the first half of SHA-512 of the seed, as
    // Ed25519 makes its own scalar.
    SecretBytes digest(64);
    unsigned size = 0;
    if (EVP_Digest(seed, 32, digest.data(), &size, EVP_sha512(), nullptr) != 1) return Fail(Code::Crypto, "cannot hash the seed");
    id->scalar_.assign(digest.begin(), digest.begin() + 32);
    if (!crypto::X25519Public(id->scalar_.data(), id->u_.data())) return Fail(Code::Crypto, "cannot derive the key");
    id->blob_ = blob;
    id->tag_ = ssh::Tag(blob);
    if (id->tag_.empty()) return Fail(Code::Crypto, "cannot hash the key");
    out = std::move(id);
    return Status::Ok();
}

Status SshEd25519Identity::Recipients(std::vector<RecipientPtr>& out)
{
    RecipientPtr r;
    Status s = SshEd25519Recipient::FromBlob(blob_, {}, r);
    if (s.ok()) out.push_back(std::move(r));
    return s;
}

Status SshEd25519Identity::Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey)
{
    fileKey.clear();
    for (const Stanza& stanza : stanzas) {
        if (stanza.args.empty() || stanza.args[0] != kType) continue;
        if (stanza.args.size() != 3)
            return Fail(Code::Header, "damaged header: ssh-ed25519 stanza with wrong arguments");
        const auto share = base64::DecodeRaw(stanza.args[2]);
        if (!share || share->size() != 32) return Fail(Code::Header, "damaged header: malformed ssh-ed25519 share");
        if (stanza.args[1] != tag_) continue;
        SecretBytes shared(32), key(32);
        if (!crypto::X25519Shared(scalar_.data(), share->data(), shared.data()))
            return Fail(Code::Header, "damaged header: ssh-ed25519 share of low order");
        if (!StanzaKey(shared, blob_, share->data(), u_.data(), key.data()))
            return Fail(Code::Crypto, "cannot derive the stanza key");
        // The tag names this key: a stanza that does not open is damaged.
        if (!crypto::OpenFileKey(key.data(), stanza.body, fileKey))
            return Fail(Code::Header, "damaged header: the ssh-ed25519 stanza for this key does not open");
        return Status::Ok();
    }
    return Status::Ok();
}

Status SshEd25519RecipientFromBlob(const std::vector<std::uint8_t>& blob, RecipientPtr& out)
{
    return SshEd25519Recipient::FromBlob(blob, {}, out);
}

Status ParseSshEd25519Recipient(std::string_view text, RecipientPtr& out)
{
    ssh::PublicKeyLine line;
    Status s = ssh::ParsePublicKeyLine(text, line);
    if (!s.ok()) return s;
    if (line.type != kType) return Fail(Code::BadKey, "is a key of type " + line.type + ", which is not supported");
    return SshEd25519Recipient::FromBlob(line.blob, line.comment, out);
}

Status SshEd25519FromOpenSsh(ssh::WireReader& fields, const std::vector<std::uint8_t>& blob, IdentityPtr& out)
{
    const std::uint8_t *pub = nullptr, *pair = nullptr;
    std::size_t pubSize = 0, pairSize = 0;
    // The public key, then the seed followed by the public key again.
    if (!fields.String(pub, pubSize) || pubSize != 32 || !fields.String(pair, pairSize) || pairSize != 64 ||
        std::memcmp(pair + 32, pub, 32) != 0)
        return Fail(Code::BadKey, "holds a malformed ssh-ed25519 private key");
    return SshEd25519Identity::FromSeed(pair, blob, out);
}

Status SshEd25519FromEvp(EVP_PKEY* key, IdentityPtr& out)
{
    SecretBytes seed(32);
    std::uint8_t pub[32];
    std::size_t seedSize = seed.size(), pubSize = sizeof pub;
    if (EVP_PKEY_get_raw_private_key(key, seed.data(), &seedSize) != 1 || seedSize != 32 ||
        EVP_PKEY_get_raw_public_key(key, pub, &pubSize) != 1 || pubSize != 32)
        return Fail(Code::BadKey, "holds an Ed25519 key that cannot be read");
    std::vector<std::uint8_t> blob;
    ssh::PutString(blob, kType);
    ssh::PutString(blob, pub, 32);
    return SshEd25519Identity::FromSeed(seed.data(), blob, out);
}

}  // namespace age

/*
 * Turns ssh-rsa keys into recipients that encrypt a file key with RSA-OAEP and identities that
 * decrypt it. Public keys end in SshRsaRecipient::FromBlob and private ones in
 * SshRsaIdentity::FromKey; both run the blob through ReadBlob, which sets the limits on exponent
 * and modulus, then encode it anew and hash it into a tag. Wrap writes that tag into the stanza
 * and Unwrap picks its stanza by it, so both sides must reach the same blob bytes for the same
 * key. SetOaep gives both directions the same padding, hashes and label.
 */
#include "SshRsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <cstring>

#include "Crypto.h"

namespace age {

namespace {

// Serves as the first string of the blob, the type on a public key line and the first argument of
// the stanza.
constexpr char kType[] = "ssh-rsa";
// Used with sizeof - 1, so the terminating zero byte is not part of the OAEP label.
constexpr char kLabel[] = "age-encryption.org/v1/ssh-rsa";

// One deleter for the libcrypto types held here; the pointer's type picks the overload.
// BN_clear_free wipes a number before freeing it, so public and secret BIGNUMs can share the alias
// Bn.
struct Free {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    // The private numbers, kept apart as their BIGNUMs are secure, are wiped.
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, Free>;
template <class T>
using Owned = std::unique_ptr<T, Free>;

// A non-negative mpint of the wire encoding. Secret ones are read with no
// check on their bytes beyond the sign.
Bn ReadMpint(ssh::WireReader& r, bool secret)
{
    // Null stands for any failure: a short buffer, a number too long, a negative public one or no
    // memory. Callers test the pointer alone.
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    // The limit is 2049 bytes: 2048 for a number of 16384 bits, and one for the leading zero byte
    // an mpint needs when its top bit is set.
    if (!r.String(data, size) || size > 16384 / 8 + 1) return nullptr;
    // The bytes 00 80 are 128 and pass, while 80 alone would be -128 and is refused. An empty
    // string is zero and passes here; ReadBlob's limits refuse it later.
    if (!secret && size > 0 && (data[0] & 0x80) != 0) return nullptr;  // negative
    Bn n(secret ? BN_secure_new() : BN_new());
    if (!n || !BN_bin2bn(data, static_cast<int>(size), n.get())) return nullptr;
    // The flag makes libcrypto choose constant-time paths, where it has them, for arithmetic on
    // this number.
    if (secret) BN_set_flags(n.get(), BN_FLG_CONSTTIME);
    return n;
}

// Writes the shortest big-endian form, with a zero byte in front when the top bit would read as a
// sign: 65537 becomes 01 00 01, and 128 becomes 00 80. Zero becomes an empty string.
void PutMpint(std::vector<std::uint8_t>& out, const BIGNUM* n)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    if (!bytes.empty() && (bytes[0] & 0x80) != 0) bytes.insert(bytes.begin(), 0);
    ssh::PutString(out, bytes.data(), bytes.size());
}

// The canonical blob of (e, n), which the tag is computed over.
std::vector<std::uint8_t> BlobOf(const BIGNUM* e, const BIGNUM* n)
{
    // Encoding the parsed numbers drops surplus leading zero bytes of the input, so two spellings
    // of one key get one tag.
    std::vector<std::uint8_t> blob;
    ssh::PutString(blob, kType);
    PutMpint(blob, e);
    PutMpint(blob, n);
    return blob;
}

// e and n of a blob; a message that follows a subject when it is no RSA
// key that is accepted.
Status ReadBlob(const std::vector<std::uint8_t>& blob, Bn& e, Bn& n)
{
    // The || chain fixes the order of the reads, e before n, and stops at the first that fails.
    // Bytes left after n make the blob malformed.
    ssh::WireReader r(blob.data(), blob.size());
    if (!r.Expect(kType) || !(e = ReadMpint(r, false)) || !(n = ReadMpint(r, false)) || r.Left() != 0)
        return Fail(Code::BadKey, "is not an ssh-rsa key: its blob is malformed");
    // Accepts odd exponents from 3 up to 24 bits: 65537, of 17 bits, passes, while 1 and any even
    // number are refused.
    if (BN_num_bits(e.get()) > 24 || BN_cmp(e.get(), BN_value_one()) <= 0 || !BN_is_odd(e.get()))
        return Fail(Code::BadKey, "is an ssh-rsa key with an exponent that is not accepted");
    // Counts significant bits, so leading zero bytes cannot make a small modulus look large
    // enough.
    if (BN_num_bits(n.get()) < kMinRsaBits)
        return Fail(Code::BadKey, "is an RSA key of " + std::to_string(BN_num_bits(n.get())) + " bits; " +
                                      std::to_string(kMinRsaBits) + " or more are needed");
    return Status::Ok();
}

// Sets RSA-OAEP with SHA-256, MGF1-SHA-256 and the label on an encrypt or
// decrypt context.
bool SetOaep(EVP_PKEY_CTX* ctx)
{
    // The context must already be initialised for encryption or decryption. The label is a heap
    // copy because set0 takes ownership of it and libcrypto frees it with OPENSSL_free; a pointer
    // to the constant would not do.
    void* label = OPENSSL_memdup(kLabel, sizeof kLabel - 1);
    if (!label) return false;
    // The padding mode comes first, since libcrypto accepts the OAEP settings only once it is set.
    // The label comes last: when any call in the chain fails, the label has not been handed over
    // and is freed below.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, label, sizeof kLabel - 1) != 1) {
        OPENSSL_free(label);
        return false;
    }
    return true;
}

// Builds a key from the numbers pushed on bld, or returns null. The builder keeps pointers to the
// BIGNUMs until OSSL_PARAM_BLD_to_param copies their values, so the caller's numbers must still be
// alive here. The selection says whether a public key or a whole pair is made.
EvpKey FromParams(OSSL_PARAM_BLD* bld, int selection)
{
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld));
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return EvpKey(key);
}

}  // namespace

Status SshRsaRecipient::FromBlob(const std::vector<std::uint8_t>& blob, std::string comment, RecipientPtr& out)
{
    Bn e, n;
    Status s = ReadBlob(blob, e, n);
    if (!s.ok()) return s;
    Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return Fail(Code::Crypto, "cannot make the RSA key");
    EvpKey key = FromParams(bld.get(), EVP_PKEY_PUBLIC_KEY);
    if (!key) return Fail(Code::Crypto, "cannot make the RSA key");
    std::shared_ptr<SshRsaRecipient> r(new SshRsaRecipient());
    // Ownership passes from the unique_ptr to the shared_ptr, which has to be given its deleter by
    // hand.
    r->key_ = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
    r->blob_ = BlobOf(e.get(), n.get());
    r->tag_ = ssh::Tag(r->blob_);
    r->comment_ = std::move(comment);
    // An empty tag is how ssh::Tag reports a failed hash. It is checked before out is assigned, so
    // out changes only on success.
    if (r->tag_.empty()) return Fail(Code::Crypto, "cannot hash the key");
    out = std::move(r);
    return Status::Ok();
}

std::string SshRsaRecipient::Encode() const { return ssh::EncodePublicKeyLine(kType, blob_, comment_); }

Status SshRsaRecipient::Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const
{
    // The context is made for this call alone, and the shared key is only read.
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
    std::size_t size = 0;
    Stanza st;
    // EVP_PKEY_encrypt runs twice: with a null output it only reports the room needed, 256 bytes
    // for a 2048-bit key, and then it fills the body. The comma expression resizes the body
    // between the two calls without leaving the && chain.
    const bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 && SetOaep(ctx.get()) &&
                    EVP_PKEY_encrypt(ctx.get(), nullptr, &size, fileKey.data(), fileKey.size()) == 1 &&
                    (st.body.resize(size), true) &&
                    EVP_PKEY_encrypt(ctx.get(), st.body.data(), &size, fileKey.data(), fileKey.size()) == 1;
    if (!ok) {
        // libcrypto keeps errors in a queue for each thread; entries left there could be taken for
        // the failure of a later call.
        ERR_clear_error();
        return Fail(Code::Crypto, "cannot encrypt the file key to the RSA key");
    }
    // The second call sets size to the bytes written, which may be fewer than the room first
    // reported.
    st.body.resize(size);
    st.args = {kType, tag_};
    out.push_back(std::move(st));
    return Status::Ok();
}

// Takes ownership of key, which is freed on each failing path too. The key must not be null.
Status SshRsaIdentity::FromKey(EvpKey key, const std::vector<std::uint8_t>& blob, IdentityPtr& out)
{
    Bn e, n;
    Status s = ReadBlob(blob, e, n);
    if (!s.ok()) return s;
    // Null pointers make libcrypto allocate the numbers, which are then this function's to free.
    // BN_free accepts null, so a failed first or second read needs no path of its own.
    BIGNUM *keyE = nullptr, *keyN = nullptr;
    const bool read = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &keyE) == 1 &&
                      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &keyN) == 1;
    // Without this match the identity could carry the tag of one key and the private numbers of
    // another, and would fail on stanzas that name it.
    const bool same = read && BN_cmp(keyE, e.get()) == 0 && BN_cmp(keyN, n.get()) == 0;
    BN_free(keyE);
    BN_free(keyN);
    if (!read) return Fail(Code::Crypto, "cannot read the RSA key");
    if (!same) return Fail(Code::BadKey, "holds an RSA key that does not match its public key");
    std::shared_ptr<SshRsaIdentity> id(new SshRsaIdentity());
    id->key_ = std::move(key);
    id->blob_ = BlobOf(e.get(), n.get());
    id->tag_ = ssh::Tag(id->blob_);
    if (id->tag_.empty()) return Fail(Code::Crypto, "cannot hash the key");
    out = std::move(id);
    return Status::Ok();
}

Status SshRsaIdentity::Recipients(std::vector<RecipientPtr>& out)
{
    RecipientPtr r;
    // blob_ passed ReadBlob when the identity was made, so the recipient gets the same tag. It has
    // no comment, as the identity keeps none.
    Status s = SshRsaRecipient::FromBlob(blob_, {}, r);
    if (s.ok()) out.push_back(std::move(r));
    return s;
}

Status SshRsaIdentity::Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey)
{
    // Ok with an empty fileKey means that no stanza names this key. The first stanza with this tag
    // decides the result, and later ones are not tried.
    fileKey.clear();
    for (const Stanza& stanza : stanzas) {
        if (stanza.args.empty() || stanza.args[0] != kType) continue;
        if (stanza.args.size() != 2) return Fail(Code::Header, "damaged header: ssh-rsa stanza with wrong arguments");
        if (stanza.args[1] != tag_) continue;
        Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
        // The buffer has the size of the modulus, the most a decryption can yield. size goes in as
        // that room and comes out as the length of the plaintext, which must be exactly
        // kFileKeySize.
        SecretBytes plain(static_cast<std::size_t>(EVP_PKEY_get_size(key_.get())));
        std::size_t size = plain.size();
        const bool ok = ctx && EVP_PKEY_decrypt_init(ctx.get()) == 1 && SetOaep(ctx.get()) &&
                        EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, stanza.body.data(), stanza.body.size()) == 1 &&
                        size == kFileKeySize;
        // Runs after success as well, so nothing from this attempt stays in the thread's error
        // queue.
        ERR_clear_error();
        // The tag names this key: a stanza that does not open is damaged.
        if (!ok) return Fail(Code::Header, "damaged header: the ssh-rsa stanza for this key does not open");
        fileKey.assign(plain.begin(), plain.begin() + kFileKeySize);
        return Status::Ok();
    }
    return Status::Ok();
}

Status SshRsaRecipientFromBlob(const std::vector<std::uint8_t>& blob, RecipientPtr& out)
{
    return SshRsaRecipient::FromBlob(blob, {}, out);
}

Status ParseSshRsaRecipient(std::string_view text, RecipientPtr& out)
{
    ssh::PublicKeyLine line;
    Status s = ssh::ParsePublicKeyLine(text, line);
    if (!s.ok()) return s;
    // The line parser has already matched the type to the name inside the blob, so a valid
    // ssh-ed25519 line ends here and is named in the message.
    if (line.type != kType) return Fail(Code::BadKey, "is a key of type " + line.type + ", which is not supported");
    return SshRsaRecipient::FromBlob(line.blob, line.comment, out);
}

Status SshRsaFromOpenSsh(ssh::WireReader& fields, const std::vector<std::uint8_t>& blob, IdentityPtr& out)
{
    // The private fields begin with n and then e, the reverse of the blob. Each declarator is
    // evaluated before the next, so the order written here is the order read; bytes after q are
    // left in fields.
    Bn n = ReadMpint(fields, false), e = ReadMpint(fields, false);
    Bn d = ReadMpint(fields, true), iqmp = ReadMpint(fields, true), p = ReadMpint(fields, true),
       q = ReadMpint(fields, true);
    if (!n || !e || !d || !iqmp || !p || !q) return Fail(Code::BadKey, "holds a malformed ssh-rsa private key");
    // The CRT exponents libcrypto wants: d mod (p - 1), d mod (q - 1).
    Owned<BN_CTX> ctx(BN_CTX_secure_new());
    // The secure BIGNUMs and context hold values derived from the private key: the exponents, the
    // product and p - 1 or q - 1.
    Bn dp(BN_secure_new()), dq(BN_secure_new()), pq(BN_secure_new()), t(BN_secure_new());
    if (!ctx || !dp || !dq || !pq || !t) return Fail(Code::Crypto, "cannot read the RSA key");
    // Set before any arithmetic, because BN_mod looks at the flags when it divides by the secret p
    // - 1 and q - 1.
    for (BIGNUM* b : {dp.get(), dq.get(), pq.get(), t.get()}) BN_set_flags(b, BN_FLG_CONSTTIME);
    // With p = 61, q = 53 and d = 2753, dp is 2753 mod 60 = 53 and dq is 2753 mod 52 = 49, while
    // pq is 3233, to be compared with n. A factor of 1 makes the divisor zero, so BN_mod fails and
    // the key is refused.
    bool ok = BN_mul(pq.get(), p.get(), q.get(), ctx.get()) && BN_copy(t.get(), p.get()) &&
              BN_sub_word(t.get(), 1) && BN_mod(dp.get(), d.get(), t.get(), ctx.get()) && BN_copy(t.get(), q.get()) &&
              BN_sub_word(t.get(), 1) && BN_mod(dq.get(), d.get(), t.get(), ctx.get());
    if (!ok) return Fail(Code::BadKey, "holds a malformed ssh-rsa private key");
    if (BN_cmp(pq.get(), n.get()) != 0) return Fail(Code::BadKey, "holds an RSA key whose factors are not its modulus");
    Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    ok = bld && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_D, d.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) == 1 &&
         OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()) == 1;
    EvpKey key = ok ? FromParams(bld.get(), EVP_PKEY_KEYPAIR) : nullptr;
    if (!key) return Fail(Code::Crypto, "cannot read the RSA key");
    // The blob comes from the caller, so FromKey checks the n and e read here against it as well
    // as applying the limits.
    return SshRsaIdentity::FromKey(std::move(key), blob, out);
}

// Borrows key: the caller keeps its own reference whatever the outcome.
Status SshRsaFromEvp(EVP_PKEY* key, IdentityPtr& out)
{
    BIGNUM *e = nullptr, *n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1 ||
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
        BN_free(e);
        BN_free(n);
        return Fail(Code::BadKey, "holds an RSA key that cannot be read");
    }
    // Made from the key's own numbers, so FromKey's comparison holds by construction; the call
    // still applies the limits on size and exponent.
    const std::vector<std::uint8_t> blob = BlobOf(e, n);
    BN_free(e);
    BN_free(n);
    // EvpKey frees one reference when it is destroyed, so one is added for it first. Without that,
    // the caller's key would be released under it.
    if (EVP_PKEY_up_ref(key) != 1) return Fail(Code::Crypto, "cannot read the RSA key");
    return SshRsaIdentity::FromKey(EvpKey(key), blob, out);
}

}  // namespace age

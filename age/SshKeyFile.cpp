#include "SshKeyFile.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <iterator>
#include <string>

#include "BcryptPbkdf.h"
#include "SshEd25519.h"
#include "SshRsa.h"
#include "SshWire.h"

namespace age {

namespace {

// The SSH key kinds, by their type names and libcrypto's. A new kind is one
// line here, beside its descriptor line in KeyKinds.cpp.
struct SshKind {
    std::string_view type;
    std::string_view shown;  // as messages name the algorithm
    int evpType;
    // The identity from the private fields that follow the type in an
    // OpenSSH key; blob is the public key the file names.
    Status (*fromOpenSsh)(ssh::WireReader& fields, const std::vector<std::uint8_t>& blob, IdentityPtr& out);
    Status (*fromEvp)(EVP_PKEY* key, IdentityPtr& out);
    Status (*recipient)(const std::vector<std::uint8_t>& blob, RecipientPtr& out);
};
const SshKind kSshKinds[] = {
    {"ssh-ed25519", "Ed25519", EVP_PKEY_ED25519, SshEd25519FromOpenSsh, SshEd25519FromEvp,
     SshEd25519RecipientFromBlob},
    {"ssh-rsa", "RSA", EVP_PKEY_RSA, SshRsaFromOpenSsh, SshRsaFromEvp, SshRsaRecipientFromBlob},
};

// "a and b are" / "a, b and c are": the kinds read here, for refusals.
std::string KindsRead(std::string_view SshKind::*field)
{
    std::string list;
    const std::size_t count = std::size(kSshKinds);
    for (std::size_t i = 0; i < count; ++i)
        list.append(i == 0 ? "" : i + 1 == count ? " and " : ", ").append(kSshKinds[i].*field);
    return list + (count > 1 ? " are" : " is");
}

constexpr char kBegin[] = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr char kEnd[] = "-----END OPENSSH PRIVATE KEY-----";
constexpr char kMagic[] = "openssh-key-v1";  // and its terminating zero byte
constexpr std::size_t kAesBlock = 16;
constexpr std::size_t kPlainBlock = 8;

const SshKind* KindOf(std::string_view type)
{
    for (const SshKind& k : kSshKinds)
        if (k.type == type) return &k;
    return nullptr;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// The private section of an OpenSSH key, decrypted: two equal check words,
// the key (its type, then the kind's fields), a comment, and padding 1, 2,
// 3, ... up to the cipher's block. False for unequal check words (a wrong
// passphrase, for a locked key).
Status ReadPrivateSection(const SecretBytes& section, std::size_t block, const SshKind& kind,
                          const std::vector<std::uint8_t>& blob, IdentityPtr& out, bool& checksMatch)
{
    ssh::WireReader r(section.data(), section.size());
    std::uint32_t check1 = 0, check2 = 0;
    checksMatch = r.U32(check1) && r.U32(check2) && check1 == check2;
    if (!checksMatch) return Fail(Code::BadKey, "is damaged: its check words differ");
    if (!r.Expect(kind.type)) return Fail(Code::BadKey, "is damaged: its private key is not of its public key's type");
    Status s = kind.fromOpenSsh(r, blob, out);
    if (!s.ok()) return s;
    std::string_view comment;
    if (!r.String(comment) || r.Left() >= block) return Fail(Code::BadKey, "is damaged: its private section is malformed");
    for (std::size_t i = 0; i < r.Left(); ++i)
        if (r.Rest()[i] != static_cast<std::uint8_t>(i + 1)) return Fail(Code::BadKey, "is damaged: its padding is wrong");
    return Status::Ok();
}

// The cipher and key derivation of a locked OpenSSH key.
struct Lock {
    std::string cipher;
    std::vector<std::uint8_t> salt;
    std::uint32_t rounds = 0;
};

// Decrypts the private section of a locked key with the passphrase.
Status Unlock(const Lock& lock, const SecretBytes& passphrase, const std::vector<std::uint8_t>& sealed,
              SecretBytes& section, const CancelCheck& cancelled)
{
    if (passphrase.empty()) return Fail(Code::WrongPassphrase, "an empty passphrase opens no key");
    SecretBytes keyIv(32 + 16);
    if (!BcryptPbkdf(passphrase.data(), passphrase.size(), lock.salt.data(), lock.salt.size(), lock.rounds,
                     keyIv.data(), keyIv.size(), cancelled)) {
        if (cancelled && cancelled()) return Fail(Code::Cancelled, "cancelled while the key was opened");
        return Fail(Code::Crypto, "cannot derive the key's key from the passphrase");
    }
    const EVP_CIPHER* cipher = lock.cipher == "aes256-ctr" ? EVP_aes_256_ctr() : EVP_aes_256_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    SecretBytes plain(sealed.size() + kAesBlock);
    int n = 0, fin = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, keyIv.data(), keyIv.data() + 32) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), plain.data(), &n, sealed.data(), static_cast<int>(sealed.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &fin) == 1;
    if (!ok) {
        ERR_clear_error();
        return Fail(Code::Crypto, "cannot decrypt the key");
    }
    plain.resize(static_cast<std::size_t>(n + fin));
    section = std::move(plain);
    return Status::Ok();
}

// A locked OpenSSH key: its public key is known, its private key is opened
// with the passphrase the first time a stanza names the key, and kept.
class LockedSshKey : public Identity {
public:
    LockedSshKey(const SshKind& kind, std::vector<std::uint8_t> blob, Lock lock, std::vector<std::uint8_t> sealed,
                 IdentitySource source)
        : kind_(kind), blob_(std::move(blob)), tag_(ssh::Tag(blob_)), lock_(std::move(lock)),
          sealed_(std::move(sealed)), source_(std::move(source))
    {
    }

    Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey) override
    {
        return Unwrap(stanzas, fileKey, CancelCheck());
    }
    // The derivation's rounds are the key file's to choose: the cancel is
    // asked between them.
    Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey, const CancelCheck& cancelled) override
    {
        fileKey.clear();
        if (opened_) return opened_->Unwrap(stanzas, fileKey);
        bool named = false;
        for (const Stanza& st : stanzas) {
            if (st.args.empty() || st.args[0] != kind_.type) continue;
            if (st.args.size() < 2)
                return Fail(Code::Header, "damaged header: " + std::string(kind_.type) + " stanza with no key tag");
            named = named || st.args[1] == tag_;
        }
        if (!named) return Status::Ok();
        const std::string key = source_.name.empty() ? "the key" : "the key " + Quoted(source_.name);
        if (!source_.passphrase) return Fail(Code::NoIdentity, key + " is locked with a passphrase that cannot be asked for here");
        SecretBytes passphrase;
        Status s = source_.passphrase(passphrase);
        if (!s.ok()) return s;
        SecretBytes section;
        s = Unlock(lock_, passphrase, sealed_, section, cancelled);
        if (!s.ok()) return s.code == Code::WrongPassphrase ? Fail(s.code, s.message + " (" + key + ")") : s;
        bool checksMatch = false;
        IdentityPtr opened;
        s = ReadPrivateSection(section, kAesBlock, kind_, blob_, opened, checksMatch);
        if (!checksMatch) return Fail(Code::WrongPassphrase, "wrong passphrase for " + key);
        if (!s.ok()) return Fail(s.code, key + " " + s.message);
        opened_ = std::move(opened);
        return opened_->Unwrap(stanzas, fileKey);
    }

    Status Recipients(std::vector<RecipientPtr>& out) override
    {
        RecipientPtr r;
        Status s = kind_.recipient(blob_, r);
        if (s.ok()) out.push_back(std::move(r));
        return s;
    }

private:
    const SshKind& kind_;
    std::vector<std::uint8_t> blob_;
    std::string tag_;
    Lock lock_;
    std::vector<std::uint8_t> sealed_;  // the private section, encrypted
    IdentitySource source_;
    IdentityPtr opened_;
};

// The base64 between the armor lines of an OpenSSH key, decoded.
bool Unarmor(std::string_view text, SecretBytes& out)
{
    if (text.substr(0, sizeof kBegin - 1) != kBegin) return false;
    text.remove_prefix(sizeof kBegin - 1);
    const std::size_t end = text.find(kEnd);
    if (end == std::string_view::npos) return false;
    for (const char c : text.substr(end + sizeof kEnd - 1))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') return false;
    text = text.substr(0, end);
    // The base64 without its line breaks, in a buffer that is wiped.
    SecretBytes joined;
    joined.reserve(text.size());
    for (const char c : text)
        if (c != '\n' && c != '\r') joined.push_back(static_cast<std::uint8_t>(c));
    return ssh::DecodeSecretBase64(std::string_view(reinterpret_cast<const char*>(joined.data()), joined.size()), out);
}

}  // namespace

Status ParseOpenSshKeyFile(std::string_view text, const IdentitySource& source, std::vector<IdentityPtr>& out)
{
    SecretBytes data;
    if (!Unarmor(text, data)) return Fail(Code::BadKey, "is not an OpenSSH private key: its armor or base64 is malformed");
    if (data.size() < sizeof kMagic || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
        return Fail(Code::BadKey, "is not an OpenSSH private key (openssh-key-v1)");
    ssh::WireReader fields(data.data() + sizeof kMagic, data.size() - sizeof kMagic);
    std::string_view cipher, kdf, kdfOptions, publicKey;
    const std::uint8_t* sealed = nullptr;
    std::size_t sealedSize = 0;
    std::uint32_t keys = 0;
    if (!fields.String(cipher) || !fields.String(kdf) || !fields.String(kdfOptions) || !fields.U32(keys) ||
        keys != 1 || !fields.String(publicKey) || !fields.String(sealed, sealedSize))
        return Fail(Code::BadKey, "is damaged: its OpenSSH structure is malformed");
    // Authenticated ciphers put their tag after the private section.
    if (cipher != "none" && cipher != "aes256-ctr" && cipher != "aes256-cbc")
        return Fail(Code::BadKey, "is locked with " + std::string(cipher) +
                                      ", which is not read here (aes256-ctr and aes256-cbc are: "
                                      "ssh-keygen -p -Z aes256-ctr changes it)");
    if (fields.Left() != 0) return Fail(Code::BadKey, "is damaged: its OpenSSH structure is malformed");
    const std::vector<std::uint8_t> blob(publicKey.begin(), publicKey.end());
    ssh::WireReader pub(blob.data(), blob.size());
    std::string_view type;
    if (!pub.String(type)) return Fail(Code::BadKey, "is damaged: its public key is malformed");
    const SshKind* kind = KindOf(type);
    if (!kind)
        return Fail(Code::BadKey, "is of type " + std::string(type) +
                                      ", which is not supported (" + KindsRead(&SshKind::type) + ")");

    if (cipher == "none") {
        if (kdf != "none" || !kdfOptions.empty() || sealedSize % kPlainBlock != 0)
            return Fail(Code::BadKey, "is damaged: its OpenSSH structure is malformed");
        SecretBytes section(sealed, sealed + sealedSize);
        bool checksMatch = false;
        IdentityPtr id;
        Status s = ReadPrivateSection(section, kPlainBlock, *kind, blob, id, checksMatch);
        if (!s.ok()) return s;
        out.push_back(std::move(id));
        return Status::Ok();
    }
    Lock lock;
    lock.cipher = std::string(cipher);
    ssh::WireReader options(reinterpret_cast<const std::uint8_t*>(kdfOptions.data()), kdfOptions.size());
    const std::uint8_t* salt = nullptr;
    std::size_t saltSize = 0;
    if (kdf != "bcrypt" || !options.String(salt, saltSize) || saltSize == 0 || !options.U32(lock.rounds) ||
        lock.rounds == 0 || options.Left() != 0 || sealedSize % kAesBlock != 0)
        return Fail(Code::BadKey, "is damaged: its key derivation is malformed");
    lock.salt.assign(salt, salt + saltSize);
    // A wrong public key is found when the key is opened, against the
    // private key.
    RecipientPtr check;
    Status s = kind->recipient(blob, check);
    if (!s.ok()) return s;
    out.push_back(std::make_shared<LockedSshKey>(*kind, blob, std::move(lock),
                                                 std::vector<std::uint8_t>(sealed, sealed + sealedSize), source));
    return Status::Ok();
}

Status ParsePemKeyFile(std::string_view text, const IdentitySource&, std::vector<IdentityPtr>& out)
{
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos ||
        text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos)
        return Fail(Code::BadKey, "is a PEM key locked with a passphrase, which is not read here "
                                  "(ssh-keygen -p turns it into an OpenSSH key, which is)");
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
    // No passphrase: a locked key fails rather than asks.
    auto noPassphrase = [](char*, int, int, void*) { return -1; };
    EvpKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    ERR_clear_error();
    if (!key) return Fail(Code::BadKey, "is not a private key that can be read (OpenSSH, PKCS#8 or PEM RSA)");
    for (const SshKind& kind : kSshKinds) {
        if (EVP_PKEY_get_base_id(key.get()) != kind.evpType) continue;
        IdentityPtr id;
        Status s = kind.fromEvp(key.get(), id);
        if (!s.ok()) return s;
        out.push_back(std::move(id));
        return Status::Ok();
    }
    return Fail(Code::BadKey, "is of a kind that is not supported (" + KindsRead(&SshKind::shown) + ")");
}

}  // namespace age

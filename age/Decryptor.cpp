#include "Decryptor.h"

#include <cstring>
#include <string>

#include "Crypto.h"
#include "Stream.h"

namespace age {

Decryptor::Decryptor(Source& source) : source_(source) {}
Decryptor::~Decryptor() = default;

Status Decryptor::Failed(Status s)
{
    state_ = State::Failed;
    failure_ = s;
    return s;
}

Status Decryptor::ReadHeader()
{
    if (state_ == State::Failed) return failure_;
    if (state_ != State::Fresh) return Fail(Code::Usage, "the header is already read");
    raw_ = std::make_unique<Reader>(source_);
    const std::uint8_t* p = nullptr;
    std::size_t avail = 0;
    Status s = raw_->Peek(kDetectSize, p, avail);
    if (!s.ok()) return Failed(s);
    if (!LooksLikeAge(p, avail)) {
        // A binary header that starts right but is damaged later is the
        // header parser's to describe.
        const bool versionPrefix = avail >= 19 && std::memcmp(p, "age-encryption.org/", 19) == 0;
        if (!versionPrefix) return Failed(Fail(Code::NotAge, "not an age file"));
    }
    armored_ = avail >= 1 && p[0] != 'a';
    if (armored_) {
        armor_ = std::make_unique<ArmorSource>(*raw_);
        // The armor decodes in 48-byte lines; small blocks keep the
        // reader from asking it for far more than a chunk at a time.
        reader_ = std::make_unique<Reader>(*armor_, 256 * 1024);
    }
    Reader& r = armored_ ? *reader_ : *raw_;
    s = ParseHeader(r, header_);
    // Inside armor, a header cut short is the armor's truncation.
    if (!s.ok()) return Failed(s);
    state_ = State::HeaderRead;
    return s;
}

bool Decryptor::NeedsPassphrase() const
{
    for (const auto& st : header_.stanzas)
        if (!st.args.empty() && st.args[0] == "scrypt") return true;
    return false;
}

Status Decryptor::Unlock(const DecryptOptions& options)
{
    if (state_ == State::Failed) return failure_;
    if (state_ != State::HeaderRead) return Fail(Code::Usage, "read the header first, once");

    SecretBytes fileKey;
    if (NeedsPassphrase()) {
        // A passphrase file authenticates its sender only when nobody else
        // could have added a stanza.
        if (header_.stanzas.size() != 1)
            return Failed(Fail(Code::Header, "damaged header: an scrypt stanza must be alone"));
        if (!options.passphrase)
            return Failed(Fail(Code::NoIdentity, "it is locked to a passphrase and none was given"));
        Status s = UnwrapScrypt(header_.stanzas[0], *options.passphrase, options.maxWorkFactor, fileKey);
        if (!s.ok()) return Failed(s);
    } else {
        for (const auto& id : options.identities) {
            for (const auto& st : header_.stanzas) {
                Status s = UnwrapX25519(st, id, fileKey);
                if (!s.ok()) return Failed(s);
                if (!fileKey.empty()) break;
            }
            if (!fileKey.empty()) break;
        }
        if (fileKey.empty()) {
            // Said plainly, as a passphrase given for such a file is easily
            // taken for the wrong one.
            std::string why = options.identities.empty() ? "it is locked to public keys and no identity was given"
                                                         : "it is locked to public keys and no identity given is one of them";
            if (options.passphrase) why += "; a passphrase does not open it";
            return Failed(Fail(Code::NoIdentity, why));
        }
    }

    SecretBytes macKey(32);
    std::uint8_t mac[32];
    if (!crypto::Hkdf(fileKey.data(), fileKey.size(), nullptr, 0, "header", macKey.data()) ||
        !crypto::HmacSha256(macKey.data(), macKey.size(),
                            reinterpret_cast<const std::uint8_t*>(header_.macInput.data()), header_.macInput.size(),
                            mac))
        return Failed(Fail(Code::Crypto, "cannot compute the header MAC"));
    if (CRYPTO_memcmp(mac, header_.mac.data(), 32) != 0)
        return Failed(Fail(Code::Header, "damaged header: the MAC does not match"));

    Reader& r = armored_ ? *reader_ : *raw_;
    std::uint8_t nonce[kPayloadNonceSize];
    std::size_t got = 0;
    Status s = r.Read(nonce, sizeof nonce, got);
    if (!s.ok()) return Failed(s);
    if (got != sizeof nonce) return Failed(Fail(Code::Truncated, "the input ends before the payload"));
    SecretBytes payloadKey;
    if (!DerivePayloadKey(fileKey, nonce, payloadKey))
        return Failed(Fail(Code::Crypto, "cannot derive the payload key"));
    cipher_ = std::make_unique<ChunkCipher>(payloadKey);
    if (!cipher_->valid()) return Failed(Fail(Code::Crypto, "cannot set up ChaCha20-Poly1305"));
    plain_.assign(kChunkSize, 0);
    state_ = State::Unlocked;
    return Status::Ok();
}

Status Decryptor::NextChunk()
{
    Reader& r = armored_ ? *reader_ : *raw_;
    const std::uint8_t* p = nullptr;
    std::size_t avail = 0;
    // One byte past a full chunk tells whether this chunk is the last.
    Status s = r.Peek(kSealedChunkSize + 1, p, avail);
    if (!s.ok()) return s;
    const std::uint64_t index = cipher_->Counter();
    const std::string which = "chunk " + std::to_string(index + 1);
    if (avail > kSealedChunkSize) {
        if (cipher_->Open(p, kSealedChunkSize, false, plain_.data())) {
            r.Skip(kSealedChunkSize);
            plainSize_ = kChunkSize;
            plainPos_ = 0;
            return Status::Ok();
        }
        if (cipher_->Open(p, kSealedChunkSize, true, plain_.data()))
            return Fail(Code::TrailingData, "data after the final chunk");
        return Fail(Code::Payload, "damaged payload: " + which + " fails authentication");
    }
    if (avail < crypto::kTagSize) return Fail(Code::Truncated, "the input ends before its final chunk");
    if (!cipher_->Open(p, avail, true, plain_.data())) {
        if (avail == kSealedChunkSize && cipher_->Open(p, avail, false, plain_.data()))
            return Fail(Code::Truncated, "the input ends before its final chunk");
        return Fail(Code::Payload, "damaged payload: " + which + " fails authentication");
    }
    if (avail == crypto::kTagSize && index > 0)
        return Fail(Code::Payload, "damaged payload: an empty final chunk after a full one");
    r.Skip(avail);
    plainSize_ = avail - crypto::kTagSize;
    plainPos_ = 0;
    state_ = State::Done;
    return Status::Ok();
}

Status Decryptor::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    if (state_ == State::Failed && plainPos_ == plainSize_) return failure_;
    if (state_ == State::Fresh || state_ == State::HeaderRead)
        return Fail(Code::Usage, "unlock the file first");
    while (got < size) {
        if (plainPos_ == plainSize_) {
            if (state_ != State::Unlocked) break;
            Status s = NextChunk();
            if (!s.ok()) {
                Failed(s);
                if (got == 0) return s;
                break;
            }
            continue;
        }
        const std::size_t take = std::min(size - got, plainSize_ - plainPos_);
        std::memcpy(data + got, plain_.data() + plainPos_, take);
        plainPos_ += take;
        got += take;
    }
    return Status::Ok();
}

}  // namespace age

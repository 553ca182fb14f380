#include "Decryptor.h"

#include <cstring>
#include <string>

#include "Crypto.h"
#include "Stream.h"

namespace age {

namespace {

constexpr std::size_t kBlock = 4096;
// Sealed bytes read per batch: a batch of chunks and a little more, so that
// the last of them is known not to be the final chunk, and the read can end
// on a 4 KiB boundary.
constexpr std::size_t kInputSize = kBatchChunks * kSealedChunkSize + kBlock;
constexpr std::size_t kInputAt = kChunkSize;
constexpr std::size_t kBatchSize = kInputAt + kInputSize;

}  // namespace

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
    // A passphrase file authenticates its sender only when nobody else
    // could have added a stanza: one that is not alone is damaged, whatever
    // key is at hand, and takes no passphrase.
    if (NeedsPassphrase() && header_.stanzas.size() != 1)
        return Failed(Fail(Code::Header, "damaged header: an scrypt stanza must be alone"));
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
    bool passphraseGiven = false;
    std::size_t keysGiven = 0;
    for (const auto& id : options.identities) {
        if (id->IsPassphrase())
            passphraseGiven = true;
        else
            ++keysGiven;
        Status s = id->Unwrap(header_.stanzas, fileKey, options.cancelled);
        if (!s.ok()) return Failed(s);
        if (!fileKey.empty()) break;
    }
    if (fileKey.empty()) {
        if (NeedsPassphrase()) return Failed(Fail(Code::NoIdentity, "it is locked to a passphrase and none was given"));
        // Said plainly, as a passphrase given for such a file is easily
        // taken for the wrong one.
        std::string why = keysGiven == 0 ? "it is locked to public keys and no identity was given"
                                         : "it is locked to public keys and no identity given is one of them";
        if (passphraseGiven) why += "; a passphrase does not open it";
        return Failed(Fail(Code::NoIdentity, why));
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
    batches_[0].assign(kBatchSize, 0);
    state_ = State::Unlocked;
    return Status::Ok();
}

// Opens the chunk at in, of which avail bytes are read (all the rest of the
// input when avail <= kSealedChunkSize), into out; opened gets its size.
Status Decryptor::OpenChunk(const std::uint8_t* in, std::size_t avail, std::uint8_t* out, std::size_t& opened)
{
    const std::uint64_t index = cipher_->Counter();
    auto damaged = [&] {
        return Fail(Code::Payload, "damaged payload: chunk " + std::to_string(index + 1) + " fails authentication");
    };
    if (avail > kSealedChunkSize) {
        if (cipher_->Open(in, kSealedChunkSize, false, out)) {
            opened = kChunkSize;
            return Status::Ok();
        }
        if (cipher_->Open(in, kSealedChunkSize, true, out))
            return Fail(Code::TrailingData, "data after the final chunk");
        return damaged();
    }
    if (avail < crypto::kTagSize) return Fail(Code::Truncated, "the input ends before its final chunk");
    if (!cipher_->Open(in, avail, true, out)) {
        if (avail == kSealedChunkSize && cipher_->Open(in, avail, false, out))
            return Fail(Code::Truncated, "the input ends before its final chunk");
        return damaged();
    }
    if (avail == crypto::kTagSize && index > 0)
        return Fail(Code::Payload, "damaged payload: an empty final chunk after a full one");
    opened = avail - crypto::kTagSize;
    return Status::Ok();
}

Status Decryptor::ReadBatch(const std::uint8_t*& data, std::size_t& size)
{
    Status s = NextBatch(true, size);
    data = batches_[current_].data();
    return s;
}

// Opens the next batch (in the other buffer when alternate) at the start of
// its buffer; size gets how much.
Status Decryptor::NextBatch(bool alternate, std::size_t& size)
{
    size = 0;
    plainSize_ = plainPos_ = 0;
    if (state_ == State::Failed) return failure_;
    if (state_ == State::Fresh || state_ == State::HeaderRead)
        return Fail(Code::Usage, "unlock the file first");
    if (state_ == State::Done) return Status::Ok();
    Reader& r = armored_ ? *reader_ : *raw_;
    // What the last batch left unopened (less than a chunk and a block)
    // goes to the start of this one's input, and more is read after it.
    const std::uint8_t* const left = batches_[current_].data() + kInputAt + inBegin_;
    if (alternate) {
        current_ = 1 - current_;
        if (batches_[current_].empty()) batches_[current_].assign(kBatchSize, 0);
    }
    std::uint8_t* const in = batches_[current_].data() + kInputAt;
    std::memmove(in, left, inEnd_ - inBegin_);
    inEnd_ -= inBegin_;
    inBegin_ = 0;
    while (state_ == State::Unlocked && size == 0) {
        if (inBegin_ > 0) {
            std::memmove(in, in + inBegin_, inEnd_ - inBegin_);
            inEnd_ -= inBegin_;
            inBegin_ = 0;
        }
        if (!inputEnded_) {
            std::size_t want = kInputSize - inEnd_;
            if (!armored_) want -= static_cast<std::size_t>((r.Position() + want) % kBlock);
            std::size_t got = 0;
            Status s = r.Read(in + inEnd_, want, got);
            if (!s.ok()) return Failed(s);
            inEnd_ += got;
            inputEnded_ = got < want;
        }
        // A chunk with more bytes after it is not the last; the final one is
        // opened only once the input has ended.
        while (inEnd_ - inBegin_ > kSealedChunkSize || (inputEnded_ && state_ == State::Unlocked)) {
            std::size_t opened = 0;
            Status s = OpenChunk(in + inBegin_, inEnd_ - inBegin_, batches_[current_].data() + size, opened);
            if (!s.ok()) {
                Failed(s);
                if (size == 0) return s;
                break;
            }
            if (inEnd_ - inBegin_ <= kSealedChunkSize) {
                inBegin_ = inEnd_;
                state_ = State::Done;
            } else {
                inBegin_ += kSealedChunkSize;
            }
            size += opened;
        }
    }
    plainSize_ = size;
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
            std::size_t n = 0;
            Status s = NextBatch(false, n);
            if (!s.ok()) {
                if (got == 0) return s;
                break;
            }
            continue;
        }
        const std::size_t take = std::min(size - got, plainSize_ - plainPos_);
        std::memcpy(data + got, batches_[current_].data() + plainPos_, take);
        plainPos_ += take;
        got += take;
    }
    return Status::Ok();
}

}  // namespace age

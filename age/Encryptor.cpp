#include "Encryptor.h"

#include <cstring>

#include "Crypto.h"
#include "Stream.h"

namespace age {

namespace {
// Sealed chunks are gathered into writes of this many.
constexpr std::size_t kChunksPerWrite = 16;
}  // namespace

Encryptor::Encryptor(Sink& sink) : sink_(sink) {}
Encryptor::~Encryptor() = default;

Status Encryptor::Failed(Status s)
{
    state_ = State::Failed;
    failure_ = s;
    return s;
}

Status Encryptor::Begin(const EncryptOptions& options)
{
    if (state_ != State::Fresh) return Fail(Code::Usage, "the encryptor has already begun");
    if (options.passphrase && !options.recipients.empty())
        return Failed(Fail(Code::Usage, "a passphrase cannot be combined with recipients"));
    if (!options.passphrase && options.recipients.empty())
        return Failed(Fail(Code::Usage, "no recipient and no passphrase"));

    SecretBytes fileKey(kFileKeySize);
    if (!crypto::RandomBytes(fileKey.data(), fileKey.size())) return Failed(Fail(Code::Crypto, "no random file key"));
    std::vector<Stanza> stanzas;
    if (options.passphrase) {
        stanzas.emplace_back();
        Status s = WrapScrypt(fileKey, *options.passphrase, options.workFactor, stanzas.back());
        if (!s.ok()) return Failed(s);
    }
    for (const auto& r : options.recipients) {
        stanzas.emplace_back();
        Status s = WrapX25519(fileKey, r, stanzas.back());
        if (!s.ok()) return Failed(s);
    }
    std::string header = EncodeHeaderWithoutMac(stanzas);
    SecretBytes macKey(32);
    std::array<std::uint8_t, 32> mac{};
    if (!crypto::Hkdf(fileKey.data(), fileKey.size(), nullptr, 0, "header", macKey.data()) ||
        !crypto::HmacSha256(macKey.data(), macKey.size(), reinterpret_cast<const std::uint8_t*>(header.data()),
                            header.size(), mac.data()))
        return Failed(Fail(Code::Crypto, "cannot compute the header MAC"));
    header += EncodeMacLine(mac);

    std::uint8_t nonce[kPayloadNonceSize];
    SecretBytes payloadKey;
    if (!crypto::RandomBytes(nonce, sizeof nonce) || !DerivePayloadKey(fileKey, nonce, payloadKey))
        return Failed(Fail(Code::Crypto, "cannot derive the payload key"));
    cipher_ = std::make_unique<ChunkCipher>(payloadKey);
    if (!cipher_->valid()) return Failed(Fail(Code::Crypto, "cannot set up ChaCha20-Poly1305"));

    if (options.armor) armor_ = std::make_unique<ArmorSink>(sink_);
    plain_.assign(kChunkSize, 0);
    out_.assign(kChunksPerWrite * kSealedChunkSize, 0);
    state_ = State::Open;
    Status s = Emit(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    if (s.ok()) s = Emit(nonce, sizeof nonce);
    return s.ok() ? s : Failed(s);
}

Status Encryptor::Emit(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        if (outSize_ == out_.size()) {
            Status s = FlushOut();
            if (!s.ok()) return s;
        }
        const std::size_t take = std::min(size, out_.size() - outSize_);
        std::memcpy(out_.data() + outSize_, data, take);
        outSize_ += take;
        data += take;
        size -= take;
    }
    return Status::Ok();
}

Status Encryptor::FlushOut()
{
    if (outSize_ == 0) return Status::Ok();
    Status s = armor_ ? armor_->Write(out_.data(), outSize_) : sink_.Write(out_.data(), outSize_);
    outSize_ = 0;
    return s;
}

Status Encryptor::SealChunk(const std::uint8_t* data, std::size_t size, bool last)
{
    // Seal straight into the output buffer, making room first.
    if (out_.size() - outSize_ < size + crypto::kTagSize) {
        Status s = FlushOut();
        if (!s.ok()) return s;
    }
    if (!cipher_->Seal(data, size, last, out_.data() + outSize_))
        return Fail(Code::Crypto, "ChaCha20-Poly1305 failed");
    outSize_ += size + crypto::kTagSize;
    return Status::Ok();
}

Status Encryptor::Write(const std::uint8_t* data, std::size_t size)
{
    if (state_ == State::Failed) return failure_;
    if (state_ != State::Open) return Fail(Code::Usage, "the encryptor is not open for writing");
    while (size > 0) {
        // A full chunk is sealed only once more data follows: the last chunk
        // carries the flag, and only Finish knows which one it is.
        if (plainSize_ == kChunkSize) {
            Status s = SealChunk(plain_.data(), plainSize_, false);
            if (!s.ok()) return Failed(s);
            plainSize_ = 0;
        }
        if (plainSize_ == 0 && size > kChunkSize) {
            Status s = SealChunk(data, kChunkSize, false);
            if (!s.ok()) return Failed(s);
            data += kChunkSize;
            size -= kChunkSize;
            continue;
        }
        const std::size_t take = std::min(size, kChunkSize - plainSize_);
        std::memcpy(plain_.data() + plainSize_, data, take);
        plainSize_ += take;
        data += take;
        size -= take;
    }
    return Status::Ok();
}

Status Encryptor::Finish()
{
    if (state_ == State::Failed) return failure_;
    if (state_ != State::Open) return Fail(Code::Usage, "the encryptor is not open");
    // The last chunk is empty only when the whole payload is.
    Status s = SealChunk(plain_.data(), plainSize_, true);
    if (s.ok()) s = FlushOut();
    if (s.ok() && armor_) s = armor_->Finish();
    if (!s.ok()) return Failed(s);
    OPENSSL_cleanse(plain_.data(), plain_.size());
    cipher_.reset();
    state_ = State::Done;
    return s;
}

}  // namespace age

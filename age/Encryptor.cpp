#include "Encryptor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Crypto.h"
#include "Stream.h"

namespace age {

namespace {

// A batch seals kBatchChunks chunks; one more is held back, as only Finish
// knows which chunk is the last.
constexpr std::size_t kHeldChunks = kBatchChunks + 1;
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kCarry = kBlock;
constexpr std::size_t kSealedAt = kCarry;
// Plain chunk i lies at kPlainAt + i * kChunkSize and is sealed to
// kSealedAt + i * kSealedChunkSize. With the plain text a chunk and a block
// further on (16 bytes a chunk are less than the block), each sealed chunk
// ends before its own plain text starts: no seal overlaps its input or plain
// text not yet sealed, and the plain text starts on a 4 KiB boundary.
constexpr std::size_t kPlainAt = kSealedAt + kChunkSize + kBlock;
static_assert(crypto::kTagSize * kHeldChunks <= kBlock, "the plain text starts far enough on");
constexpr std::size_t kBufferSize = kPlainAt + kHeldChunks * kChunkSize;

}  // namespace

Encryptor::Encryptor(Sink& sink) : sink_(sink) {}
// A deferred sink may still be reading a buffer.
Encryptor::~Encryptor()
{
    if (state_ != State::Fresh) sink_.Wait();
}

Status Encryptor::Failed(Status s)
{
    state_ = State::Failed;
    failure_ = s;
    return s;
}

Status Encryptor::Begin(const EncryptOptions& options)
{
    if (state_ != State::Fresh) return Fail(Code::Usage, "the encryptor has already begun");
    if (options.recipients.empty()) return Failed(Fail(Code::Usage, "no recipient and no passphrase"));
    if (Status s = CheckRecipientsCanShare(options.recipients); !s.ok()) return Failed(s);

    // A header the reader would refuse is never written (nor its stanzas
    // made).
    if (options.recipients.size() > MaxRecipients())
        return Failed(Fail(Code::HeaderSize, std::to_string(options.recipients.size()) +
                                                 " recipients make a header longer than " + HeaderLimitText()));

    SecretBytes fileKey(kFileKeySize);
    if (!crypto::RandomBytes(fileKey.data(), fileKey.size())) return Failed(Fail(Code::Crypto, "no random file key"));
    std::vector<Stanza> stanzas;
    for (const auto& r : options.recipients) {
        Status s = r->Wrap(fileKey, stanzas);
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
    // Stanzas of other kinds (RSA keys, post-quantum ones) are larger than
    // X25519's: the header itself decides.
    if (header.size() > kMaxHeaderSize)
        return Failed(Fail(Code::HeaderSize, "the recipients' stanzas make a header of " +
                                                 std::to_string(header.size()) + " bytes, longer than the " +
                                                 std::to_string(kMaxHeaderSize >> 20) + " MiB accepted"));

    std::uint8_t nonce[kPayloadNonceSize];
    SecretBytes payloadKey;
    if (!crypto::RandomBytes(nonce, sizeof nonce) || !DerivePayloadKey(fileKey, nonce, payloadKey))
        return Failed(Fail(Code::Crypto, "cannot derive the payload key"));
    cipher_ = std::make_unique<ChunkCipher>(payloadKey);
    if (!cipher_->valid()) return Failed(Fail(Code::Crypto, "cannot set up ChaCha20-Poly1305"));

    if (options.armor) armor_ = std::make_unique<ArmorSink>(sink_);
    buffers_[0].assign(kBufferSize, 0);
    alternate_ = !armor_ && sink_.Deferred();
    state_ = State::Open;
    header.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    // The header is a local: written before it goes.
    Status s = Emit(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    if (s.ok()) s = sink_.Wait();
    return s.ok() ? s : Failed(s);
}

Status Encryptor::Emit(const std::uint8_t* data, std::size_t size)
{
    emitted_ += size;
    return armor_ ? armor_->Write(data, size) : sink_.Write(data, size);
}

std::uint8_t* Encryptor::Room(std::size_t& size)
{
    size = 0;
    if (state_ != State::Open) return nullptr;
    size = kHeldChunks * kChunkSize - held_;
    return buffers_[current_].data() + kPlainAt + held_;
}

Status Encryptor::Commit(std::size_t size)
{
    if (state_ == State::Failed) return failure_;
    if (state_ != State::Open) return Fail(Code::Usage, "the encryptor is not open for writing");
    if (size > kHeldChunks * kChunkSize - held_) return Failed(Fail(Code::Usage, "more plain text than room"));
    held_ += size;
    if (held_ < kHeldChunks * kChunkSize) return Status::Ok();
    return SealHeld(false);
}

// Seals the held plain text: all of it when final, else every chunk but the
// last, which moves to the plain text's start of the next batch. Writes the
// sealed bytes up to the last 4 KiB boundary of the output (all of them when
// final).
Status Encryptor::SealHeld(bool final)
{
    std::uint8_t* const plain = buffers_[current_].data() + kPlainAt;
    std::uint8_t* const sealed = buffers_[current_].data() + kSealedAt;
    // When final, the last chunk is empty only when the whole payload is.
    const std::size_t chunks = final ? std::max<std::size_t>(1, (held_ + kChunkSize - 1) / kChunkSize)
                                     : held_ / kChunkSize - 1;
    std::size_t sealedSize = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t n = std::min(kChunkSize, held_ - i * kChunkSize);
        if (!cipher_->Seal(plain + i * kChunkSize, n, final && i + 1 == chunks, sealed + sealedSize))
            return Failed(Fail(Code::Crypto, "ChaCha20-Poly1305 failed"));
        sealedSize += n + crypto::kTagSize;
    }
    std::uint8_t* const start = sealed - carry_;
    const std::size_t ready = carry_ + sealedSize;
    const std::size_t keep = final ? 0 : static_cast<std::size_t>((emitted_ + ready) % kBlock);
    Status s = Emit(start, ready - keep);
    if (!s.ok()) return Failed(s);
    if (final) {
        held_ = 0;
        carry_ = 0;
        return Status::Ok();
    }
    // The next batch, in the other buffer when the sink may still be reading
    // this one (it is done with the other since this Emit returned). What
    // moves lies outside what was emitted.
    const int next = alternate_ ? 1 - current_ : current_;
    if (buffers_[next].empty()) buffers_[next].assign(kBufferSize, 0);
    std::uint8_t* const base = buffers_[next].data();
    std::memmove(base + kSealedAt - keep, start + ready - keep, keep);
    std::memmove(base + kPlainAt, plain + chunks * kChunkSize, held_ - chunks * kChunkSize);
    held_ -= chunks * kChunkSize;
    carry_ = keep;
    current_ = next;
    return Status::Ok();
}

Status Encryptor::Write(const std::uint8_t* data, std::size_t size)
{
    if (state_ == State::Failed) return failure_;
    if (state_ != State::Open) return Fail(Code::Usage, "the encryptor is not open for writing");
    while (size > 0) {
        std::size_t room = 0;
        std::uint8_t* to = Room(room);
        const std::size_t take = std::min(size, room);
        std::memcpy(to, data, take);
        Status s = Commit(take);
        if (!s.ok()) return s;
        data += take;
        size -= take;
    }
    return Status::Ok();
}

Status Encryptor::Finish()
{
    if (state_ == State::Failed) return failure_;
    if (state_ != State::Open) return Fail(Code::Usage, "the encryptor is not open");
    Status s = SealHeld(true);
    if (s.ok() && armor_) s = armor_->Finish();
    if (s.ok()) s = sink_.Wait();
    if (!s.ok()) return Failed(s);
    for (auto& b : buffers_)
        if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
    cipher_.reset();
    state_ = State::Done;
    return s;
}

}  // namespace age

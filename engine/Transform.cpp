// The layer transform: one keyed layer written over a file, or stripped.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "MxCripto.h"
#include "engine/detail/Layers.h"
#include "age/Secret.h"
#include "engine/detail/RunProgress.h"

// Step e of a block (1-based) first moves the state, A -= e and B += e, so
// after it A = A0 - T(e) and B = B0 + T(e) with T(e) = e(e+1)/2. Odd steps
// subtract A and even steps add B, hence the encoding delta of step e is
// T(e) - A0 or T(e) + B0. A full block moves A and B by T(BlockSize), which
// shifts every delta of the next block by that constant.
TKeystream::TKeystream(std::uint8_t checkA, std::uint8_t checkB)
{
    unsigned t = 0;
    for (std::size_t e = 1; e <= BlockSize; ++e) {
        t = (t + static_cast<unsigned>(e)) & 0xFFu;
        delta_[e - 1] = static_cast<std::uint8_t>((e & 1) ? t - checkA : t + checkB);
    }
    blockShift_ = static_cast<std::uint8_t>(t);
}

template <bool Decoding>
void TKeystream::Apply(std::uint8_t* data, std::size_t count, std::uint64_t position) const
{
    std::size_t offset = static_cast<std::size_t>(position % BlockSize);
    // Only the low byte of the block count matters: the shift wraps mod 256.
    std::uint8_t shift = static_cast<std::uint8_t>(blockShift_ * static_cast<std::uint8_t>(position / BlockSize));
    while (count > 0) {
        const std::size_t n = std::min(count, BlockSize - offset);
        const std::uint8_t* d = delta_ + offset;
        const std::uint8_t s = shift;
        // Plain index loops over bytes: the compiler vectorises them.
        if (Decoding)
            for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(data[i] - d[i] - s);
        else
            for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(data[i] + d[i] + s);
        data += n;
        count -= n;
        offset = 0;
        shift = static_cast<std::uint8_t>(shift + blockShift_);
    }
}

void TKeystream::Encode(std::uint8_t* data, std::size_t count, std::uint64_t position) const
{
    Apply<false>(data, count, position);
}

void TKeystream::Decode(std::uint8_t* data, std::size_t count, std::uint64_t position) const
{
    Apply<true>(data, count, position);
}

void TKeystream::EncodeBuffer(std::uint8_t* data, std::size_t count, std::uint8_t checkA, std::uint8_t checkB)
{
    std::make_unique<TKeystream>(checkA, checkB)->Encode(data, count, 0);
}

void TKeystream::DecodeBuffer(std::uint8_t* data, std::size_t count, std::uint8_t checkA, std::uint8_t checkB)
{
    std::make_unique<TKeystream>(checkA, checkB)->Decode(data, count, 0);
}

namespace {

// Layer steps move the data in chunks of this size: large enough that system
// calls cost little, small enough to stay in the caches.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;
// Write-back of the final output starts every so many bytes.
constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

// Streams the rest of in through the keystream into out. Reads end on page
// boundaries of in, and every write but the last on a page boundary of out
// (the header makes the two differ by 29 bytes), so no page of out is written
// twice: the bytes of a chunk that would straddle a page wait for the next.
void StreamBody(platform::TFile& in, std::uint64_t inPos, platform::TFile& out, std::uint64_t outPos,
                const TKeystream& ks, bool decoding, TRunProgress* run, bool writeBack)
{
    std::vector<std::uint8_t> buffer(kChunk + kPage);
    std::size_t pending = 0;  // transformed bytes at the front of buffer, not yet written
    std::uint64_t body = 0;
    std::uint64_t writtenBack = outPos;
    for (;;) {
        const std::size_t want = kChunk - static_cast<std::size_t>(inPos % kPage);
        std::uint8_t* chunk = buffer.data() + pending;
        const std::size_t n = in.ReadBlock(chunk, want);
        if (decoding)
            ks.Decode(chunk, n, body);
        else
            ks.Encode(chunk, n, body);
        body += n;
        inPos += n;
        if (run) run->Advance(n);

        const bool last = n < want;  // a short read is the end of the file
        const std::size_t ready = pending + n;
        const std::size_t count = last ? ready : ready - static_cast<std::size_t>((outPos + ready) % kPage);
        out.WriteExact(buffer.data(), count);
        outPos += count;
        pending = ready - count;
        std::memmove(buffer.data(), buffer.data() + count, pending);
        if (writeBack && outPos - writtenBack >= kWriteBackStep) {
            out.StartWriteBack(writtenBack, outPos - writtenBack);
            writtenBack = outPos;
        }
        if (last) break;
    }
}

}  // namespace

void layers::Write(platform::TFile& in, platform::TFile& out, const std::string& key, const std::string& head,
                   const std::string& ownerField, TRunProgress* run, bool writeBack)
{
    constexpr std::size_t kHeaderSize = TMxCrypto::HeaderSize;
    const std::uint8_t a = TMxCrypto::KeyCheckA(key);
    const std::uint8_t b = TMxCrypto::KeyCheckB(key);
    std::uint8_t header[kHeaderSize];
    std::memcpy(header, head.data(), head.size());
    std::memcpy(header + head.size(), ownerField.data(), ownerField.size());
    header[kHeaderSize - 2] = a;
    header[kHeaderSize - 1] = b;
    out.WriteExact(header, kHeaderSize);
    auto ks = std::make_unique<TKeystream>(a, b);
    StreamBody(in, 0, out, kHeaderSize, *ks, false, run, writeBack);
}

bool layers::ReadHead(platform::TFile& in, const std::string& key, TRunProgress* run)
{
    constexpr std::size_t kHeaderSize = TMxCrypto::HeaderSize;
    std::uint8_t header[kHeaderSize];
    in.ReadExact(header, kHeaderSize);
    if (run) run->Count(kHeaderSize);
    return header[kHeaderSize - 2] == TMxCrypto::KeyCheckA(key) && header[kHeaderSize - 1] == TMxCrypto::KeyCheckB(key);
}

void layers::StripBody(platform::TFile& in, platform::TFile& out, const std::string& key, TRunProgress* run,
                       bool writeBack)
{
    auto ks = std::make_unique<TKeystream>(TMxCrypto::KeyCheckA(key), TMxCrypto::KeyCheckB(key));
    StreamBody(in, TMxCrypto::HeaderSize, out, 0, *ks, true, run, writeBack);
}

layers::TLayerStack::TLayerStack(platform::TFile& in, const std::vector<std::string>& keys)
    : in_(in), keys_(keys), positions_(keys.size(), 0)
{
    for (const std::string& key : keys_)
        streams_.push_back(std::make_unique<TKeystream>(TMxCrypto::KeyCheckA(key), TMxCrypto::KeyCheckB(key)));
}

layers::TLayerStack::~TLayerStack() = default;

bool layers::TLayerStack::Open(TRunProgress* run)
{
    constexpr std::size_t kHeaderSize = TMxCrypto::HeaderSize;
    if (keys_.empty() || !ReadHead(in_, keys_[0], run)) return false;
    // The header of layer k is the first bytes of layer k - 1's plain bytes:
    // the next bytes of the file with the layers around it stripped.
    std::uint8_t header[kHeaderSize];
    for (std::size_t k = 1; k < keys_.size(); ++k) {
        in_.ReadExact(header, kHeaderSize);
        if (run) run->Count(kHeaderSize);
        for (std::size_t outer = 0; outer < k; ++outer) {
            streams_[outer]->Decode(header, kHeaderSize, positions_[outer]);
            positions_[outer] += kHeaderSize;
        }
        const bool fits = header[kHeaderSize - 2] == TMxCrypto::KeyCheckA(keys_[k]) &&
                          header[kHeaderSize - 1] == TMxCrypto::KeyCheckB(keys_[k]);
        age::Wipe(header, kHeaderSize);
        if (!fits) return false;
    }
    return true;
}

std::size_t layers::TLayerStack::Read(std::uint8_t* data, std::size_t size)
{
    const std::size_t n = in_.ReadBlock(data, size);
    for (std::size_t k = 0; k < streams_.size(); ++k) {
        streams_[k]->Decode(data, n, positions_[k]);
        positions_[k] += n;
    }
    return n;
}

void TMxCrypto::WriteLayer(platform::TFile& in, platform::TFile& out, const std::string& key)
{
    BuildOwnerField();
    BuildSignatureHeads();
    layers::Write(in, out, key, ehnanced_ ? enhancedHead_ : normalHead_, ownerField_, nullptr, false);
}

namespace {

// Gives a finished layer its name: the step replaces a file already there,
// but only the one that was there when the step began.
void PublishLayer(platform::TPendingFile& out, const platform::TFile& in, const std::string& target,
                  const std::optional<platform::TFile::Identity>& existing)
{
    const platform::TFile::Stamp source = in.Status();
    out.Seal(in.Mode(), source.gid);
    if (out.Publish(existing ? &*existing : nullptr) != platform::TPendingFile::Publication::Done)
        throw EInOutError(ioerr::AccessDenied, "another file took the name \"" + target + "\" during the step");
}

std::optional<platform::TFile::Identity> ExistingFile(const std::string& name)
{
    platform::TFile::Stamp stamp;
    if (!platform::EntryStatus(name, &stamp, nullptr)) return std::nullopt;
    return stamp.id;
}

}  // namespace

void TMxCrypto::EncodeLayer(const std::string& source, const std::string& target, const std::string& key)
{
    platform::TFile in = platform::TFile::OpenExisting(source);
    const auto existing = ExistingFile(target);
    platform::TPendingFile out(target);
    WriteLayer(in, out.File(), key);
    PublishLayer(out, in, target, existing);
    in.Close();
}

LayerResult TMxCrypto::DecodeLayer(const std::string& source, const std::string& target, const std::string& key)
{
    platform::TFile in = platform::TFile::OpenExisting(source);
    if (!layers::ReadHead(in, key, nullptr)) {
        in.Close();
        return lrBadKey;
    }
    const auto existing = ExistingFile(target);
    platform::TPendingFile out(target);
    layers::StripBody(in, out.File(), key, nullptr, false);
    PublishLayer(out, in, target, existing);
    in.Close();
    return lrDone;
}

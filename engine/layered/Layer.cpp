// A layer's read and write on open files.
#include "engine/layered/Layer.h"

#include <cstring>

#include "age/Secret.h"
#include "engine/layered/Header.h"
#include "engine/layered/Keystream.h"

namespace layered {
namespace {

// Layer steps move the data in chunks of this size: large enough that system
// calls cost little, small enough to stay in the caches.
constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::size_t kPage = 4096;
// Write-back of the final output starts every so many bytes.
constexpr std::uint64_t kWriteBackStep = std::uint64_t{8} << 20;

// Whether the check bytes of a header read are the key's.
bool KeyFits(const std::uint8_t* header, const std::string& key)
{
    return header[kCheckAAt] == KeyCheckA(key) && header[kCheckBAt] == KeyCheckB(key);
}

std::unique_ptr<TKeystream> KeystreamOf(const std::string& key)
{
    return std::make_unique<TKeystream>(KeyCheckA(key), KeyCheckB(key));
}

// Streams the rest of in through the keystream into out. Reads end on page
// boundaries of in, and every write but the last on a page boundary of out
// (the header makes the two differ by 29 bytes), so no page of out is written
// twice: the bytes of a chunk that would straddle a page wait for the next.
void StreamBody(platform::TFile& in, std::uint64_t inPos, platform::TFile& out, std::uint64_t outPos,
                const TKeystream& ks, bool decoding, TProgress* progress, bool writeBack)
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
        if (progress) progress->Advance(n);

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

void Write(platform::TFile& in, platform::TFile& out, const std::string& key, const std::string& head,
           const std::string& ownerField, TProgress* progress, bool writeBack)
{
    std::uint8_t header[kHeaderSize];
    std::memcpy(header, head.data(), head.size());
    std::memcpy(header + head.size(), ownerField.data(), ownerField.size());
    header[kCheckAAt] = KeyCheckA(key);
    header[kCheckBAt] = KeyCheckB(key);
    out.WriteExact(header, kHeaderSize);
    StreamBody(in, 0, out, kHeaderSize, *KeystreamOf(key), false, progress, writeBack);
}

bool ReadHeader(platform::TFile& in, const std::string& key, TProgress* progress)
{
    std::uint8_t header[kHeaderSize];
    in.ReadExact(header, kHeaderSize);
    if (progress) progress->Count(kHeaderSize);
    return KeyFits(header, key);
}

void StripBody(platform::TFile& in, platform::TFile& out, const std::string& key, TProgress* progress, bool writeBack)
{
    StreamBody(in, kHeaderSize, out, 0, *KeystreamOf(key), true, progress, writeBack);
}

TLayerStack::TLayerStack(platform::TFile& in, const std::vector<std::string>& keys)
    : in_(in), keys_(keys), positions_(keys.size(), 0)
{
    for (const std::string& key : keys_) streams_.push_back(KeystreamOf(key));
}

TLayerStack::~TLayerStack() = default;

bool TLayerStack::Open(TProgress* progress)
{
    if (keys_.empty() || !ReadHeader(in_, keys_[0], progress)) return false;
    // The header of layer k is the first bytes of layer k - 1's plain bytes:
    // the next bytes of the file with the layers around it stripped.
    std::uint8_t header[kHeaderSize];
    for (std::size_t k = 1; k < keys_.size(); ++k) {
        in_.ReadExact(header, kHeaderSize);
        if (progress) progress->Count(kHeaderSize);
        for (std::size_t outer = 0; outer < k; ++outer) {
            streams_[outer]->Decode(header, kHeaderSize, positions_[outer]);
            positions_[outer] += kHeaderSize;
        }
        const bool fits = KeyFits(header, keys_[k]);
        age::Wipe(header, kHeaderSize);
        if (!fits) return false;
    }
    return true;
}

std::size_t TLayerStack::Read(std::uint8_t* data, std::size_t size)
{
    const std::size_t n = in_.ReadBlock(data, size);
    for (std::size_t k = 0; k < streams_.size(); ++k) {
        streams_[k]->Decode(data, n, positions_[k]);
        positions_[k] += n;
    }
    return n;
}

}  // namespace layered

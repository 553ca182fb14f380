// The layer transform: one keyed layer written over a file, or stripped.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FileIO.h"
#include "MxCripto.h"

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

// Streams the rest of in through the keystream into out, one block per read
// and write, then closes in and out in that order.
void StreamBody(platform::TFile& in, platform::TFile& out, std::uint8_t a, std::uint8_t b,
                void (TKeystream::*transform)(std::uint8_t*, std::size_t, std::uint64_t) const)
{
    auto ks = std::make_unique<TKeystream>(a, b);
    std::vector<std::uint8_t> buffer(TKeystream::BlockSize);
    std::uint64_t position = 0;
    for (;;) {
        const std::size_t n = in.ReadBlock(buffer.data(), buffer.size());
        if (n == 0) break;
        ((*ks).*transform)(buffer.data(), n, position);
        position += n;
        out.WriteExact(buffer.data(), n);
    }
    in.Close();
    out.Close();
}

}  // namespace

void TMxCrypto::EncodeLayer(const std::string& source, const std::string& target, const std::string& key)
{
    BuildOwnerField();
    const std::uint8_t a = KeyCheckA(key);
    const std::uint8_t b = KeyCheckB(key);

    platform::TFile in = platform::TFile::OpenExisting(source);
    platform::TFile out = platform::TFile::Create(target);
    BuildSignatureHeads();

    std::uint8_t header[HeaderSize];
    const std::string& head = ehnanced_ ? enhancedHead_ : normalHead_;
    std::memcpy(header, head.data(), head.size());
    std::memcpy(header + head.size(), ownerField_.data(), ownerField_.size());
    header[HeaderSize - 2] = a;
    header[HeaderSize - 1] = b;
    out.WriteExact(header, HeaderSize);

    StreamBody(in, out, a, b, &TKeystream::Encode);
}

LayerResult TMxCrypto::DecodeLayer(const std::string& source, const std::string& target, const std::string& key)
{
    const std::uint8_t a = KeyCheckA(key);
    const std::uint8_t b = KeyCheckB(key);

    platform::TFile in = platform::TFile::OpenExisting(source);
    std::uint8_t head[6];
    std::uint8_t ownerField[MaxOwnerLength + 1];
    std::uint8_t storedA = 0;
    std::uint8_t storedB = 0;
    in.ReadExact(head, sizeof head);
    in.ReadExact(ownerField, sizeof ownerField);
    in.ReadExact(&storedA, 1);
    in.ReadExact(&storedB, 1);
    if (storedA != a || storedB != b) {
        in.Close();
        return lrBadKey;
    }

    platform::TFile out = platform::TFile::Create(target);
    StreamBody(in, out, a, b, &TKeystream::Decode);
    return lrDone;
}

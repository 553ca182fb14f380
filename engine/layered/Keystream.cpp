// The additive keystream of a layer body.
#include "engine/layered/Keystream.h"

#include <algorithm>
#include <memory>

namespace layered {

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

}  // namespace layered

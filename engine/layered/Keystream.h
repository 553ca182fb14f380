#pragma once
// The additive keystream of a layer body. It depends only on the key's two
// check bytes and on each byte's position, so one table of per-position
// deltas serves every block; each further block shifts the table by a
// constant.
#include <cstddef>
#include <cstdint>

#include "engine/layered/Format.h"

namespace layered {

class TKeystream {
public:
    static constexpr std::size_t BlockSize = kBlockSize;

    TKeystream(std::uint8_t checkA, std::uint8_t checkB);

    // Transforms, in place, count bytes of a body that start at body offset
    // position: any stretch of the body, inside a block or across many.
    void Encode(std::uint8_t* data, std::size_t count, std::uint64_t position) const;
    void Decode(std::uint8_t* data, std::size_t count, std::uint64_t position) const;

    // Transforms a whole body held in memory.
    static void EncodeBuffer(std::uint8_t* data, std::size_t count, std::uint8_t checkA, std::uint8_t checkB);
    static void DecodeBuffer(std::uint8_t* data, std::size_t count, std::uint8_t checkA, std::uint8_t checkB);

private:
    template <bool Decoding>
    void Apply(std::uint8_t* data, std::size_t count, std::uint64_t position) const;

    std::uint8_t delta_[BlockSize];  // encoding delta of step e at index e - 1, block 0
    std::uint8_t blockShift_;        // added to every delta from one block to the next
};

}  // namespace layered

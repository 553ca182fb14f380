#pragma once
// The layer transform as a plain byte-by-byte loop, exactly as the format
// describes it: the oracle for the table-driven transform and the baseline
// of its benchmark.
#include <cstddef>
#include <cstdint>

namespace reference {

constexpr std::size_t kBlockSize = 30000;

inline void Transform(std::uint8_t* data, std::size_t count, std::uint8_t a, std::uint8_t b, bool decode)
{
    std::size_t e = 0;
    for (std::size_t i = 0; i < count; ++i) {
        e = e % kBlockSize + 1;  // restarts at 1 with every block
        a = static_cast<std::uint8_t>(a - e);
        b = static_cast<std::uint8_t>(b + e);
        if (e & 1)
            data[i] = static_cast<std::uint8_t>(decode ? data[i] + a : data[i] - a);
        else
            data[i] = static_cast<std::uint8_t>(decode ? data[i] - b : data[i] + b);
    }
}

}  // namespace reference

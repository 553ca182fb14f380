#pragma once
// The bytes a layer must have, built from the byte-by-byte loop, and the
// body sizes that sit on every boundary a layer step may cut a body at: the
// 30000-byte block, the 4096-byte page, the 29-byte header, a 1 MiB chunk,
// and one size of a few MiB, prime and past 256 blocks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/MxCripto.h"
#include "engine/Plan.h"
#include "ReferenceKeystream.h"

namespace pinned {

inline const std::size_t kBoundarySizes[] = {0,     1,     28,    29,      30,      4067,    4096,   29999,
                                             30000, 30001, 60000, 1048547, 1048576, 1050000, 7999993};

// A 20-character owner has no random filler, so the whole header is fixed.
inline const std::string kOwner = "Exactly twenty chars";
inline const std::string kSignature = "PINBX";

// One layer over plain as the format lays it out: signature, mode marker,
// owner field, the key's two check bytes, then the body through the byte
// loop. The owner must have 20 characters, else the field holds random
// filler.
inline std::string ExpectedLayer(const std::string& plain, const std::string& key, bool enhanced,
                                 const std::string& signature = kSignature, const std::string& owner = kOwner)
{
    static_assert(TMxCrypto::HeaderSize == 29, "");
    const std::uint8_t a = TMxCrypto::KeyCheckA(key);
    const std::uint8_t b = TMxCrypto::KeyCheckB(key);
    std::string layer = signature + (enhanced ? 'N' : 'D') + owner + '\0';
    layer += static_cast<char>(a);
    layer += static_cast<char>(b);
    layer += plain;
    reference::Transform(reinterpret_cast<std::uint8_t*>(layer.data()) + TMxCrypto::HeaderSize, plain.size(), a, b,
                         false);
    return layer;
}

// A whole locked file: the inner layer under the first key, in enhanced mode
// a middle layer under the middle key, the outer layer under the second key;
// every header carries the run's mode marker.
inline std::string ExpectedFile(const std::string& plain, const veilbox::LayerKeys& keys, bool enhanced,
                                const std::string& signature = kSignature, const std::string& owner = kOwner)
{
    std::string file = ExpectedLayer(plain, keys.key1, enhanced, signature, owner);
    if (enhanced) file = ExpectedLayer(file, keys.middleKey, enhanced, signature, owner);
    return ExpectedLayer(file, keys.key2, enhanced, signature, owner);
}

// Where two byte strings first differ, for a readable failure on files of
// megabytes; the shorter size when one is a prefix of the other.
inline std::size_t FirstDifference(const std::string& a, const std::string& b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

}  // namespace pinned

#pragma once
// The layered format's fixed numbers, in one place. A layered file is two or
// three layers, one inside the other; each layer is a 29-byte header and a
// body of the same length as what it locks:
//
//   offset  size  what
//        0     5  signature (the build's or the user's five characters)
//        5     1  marker: 'D' a normal file (two layers), 'N' an
//                 enhanced one (three)
//        6    21  owner field: the owner text, then '%' and random filler
//       27     1  key-check byte A
//       28     1  key-check byte B
//       29   ...  body: the plain bytes under the key's additive keystream
//
// Files that exist must open as they always did: none of these may change.
#include <cstddef>

namespace layered {

constexpr std::size_t kSignatureLength = 5;
constexpr std::size_t kMarkerAt = kSignatureLength;
constexpr char kTwoLayers = 'D';
constexpr char kThreeLayers = 'N';
// Signature and marker: what the probe needs to call a file locked.
constexpr std::size_t kHeadSize = kMarkerAt + 1;

constexpr std::size_t kOwnerAt = kHeadSize;
constexpr std::size_t kMaxOwnerLength = 20;
constexpr std::size_t kOwnerFieldSize = kMaxOwnerLength + 1;
// Ends the owner text in the field; a 0 byte does when no '%' is there.
constexpr char kOwnerEnd = '%';

constexpr std::size_t kCheckAAt = kOwnerAt + kOwnerFieldSize;
constexpr std::size_t kCheckBAt = kCheckAAt + 1;
constexpr std::size_t kHeaderSize = kCheckBAt + 1;
static_assert(kHeaderSize == 29, "the header's size is fixed by the files that exist");

// A layer key: at most 6 bytes, derived from a password and an offset of at
// most 20 characters.
constexpr std::size_t kMaxKeyLength = 6;
constexpr std::size_t kMaxOffsetLength = 20;

// The keystream restarts its steps with every block of the body.
constexpr std::size_t kBlockSize = 30000;

}  // namespace layered

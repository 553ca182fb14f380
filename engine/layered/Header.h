#pragma once
// A layer's header: its bytes as a layer step writes them, and the outer
// head as the probe reads it (no key).
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/layered/Format.h"

namespace layered {

// The key's two check bytes, stored at the end of the header; they are
// also the starting state of the layer's keystream.
std::uint8_t KeyCheckA(const std::string& key);
std::uint8_t KeyCheckB(const std::string& key);

// Signature and marker: the first kSignatureLength characters of signature,
// then the marker of a normal or an enhanced file.
std::string Head(const std::string& signature, bool enhanced);

// The owner field for an owner text. A text shorter than the field's 20
// characters is padded first ("%" and random bytes to 21) and the padded
// text replaces owner, so that every layer of one run carries the same field.
std::string OwnerField(std::string& owner);

// The outer head of a file as its first bytes show it: signature and
// marker, then the owner field, as many of them as the file holds.
class TOuterHead {
public:
    // bytes: the first size bytes of the file (more than the head is fine).
    TOuterHead(const std::uint8_t* bytes, std::size_t size);

    // Whether the file holds the signature and the marker.
    bool HasMarker() const { return size_ >= kHeadSize; }
    // Whether it holds the whole owner field too.
    bool HasOwnerField() const { return size_ >= kCheckAAt; }

    // Whether the head starts with signature (at least kSignatureLength
    // characters, of which that many are compared). Needs HasMarker.
    bool SignedWith(const std::string& signature) const;
    // Whether the marker says three layers. Needs HasMarker.
    bool Enhanced() const { return bytes_[kMarkerAt] == kThreeLayers; }
    // The owner text: the field up to the first '%', else up to the first
    // 0 byte, else all 21 bytes. Needs HasOwnerField.
    std::string Owner() const;

private:
    std::uint8_t bytes_[kCheckAAt] = {};
    std::size_t size_;
};

}  // namespace layered

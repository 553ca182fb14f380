// A layer's header: key-check bytes, head, owner field, and the outer head
// read back.
#include "engine/layered/Header.h"

#include <algorithm>
#include <cstring>

#include "platform/Random.h"

namespace layered {

std::uint8_t KeyCheckA(const std::string& key)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
        sum += static_cast<std::uint8_t>(key[i]) * static_cast<unsigned>(i + 1);
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::uint8_t KeyCheckB(const std::string& key)
{
    unsigned sum = 0;
    const std::size_t n = key.size();
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint8_t>(key[i]) * static_cast<unsigned>(n - i);
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::string Head(const std::string& signature, bool enhanced)
{
    return signature.substr(0, kSignatureLength) + (enhanced ? kThreeLayers : kTwoLayers);
}

std::string OwnerField(std::string& owner)
{
    if (owner.size() < kMaxOwnerLength) {
        // The padded name is kept as the owner, so every layer of one encode
        // carries the same field.
        platform::Randomize();
        std::string padded = owner + kOwnerEnd;
        while (padded.size() < kOwnerFieldSize) padded += static_cast<char>(platform::Random(255));
        owner = padded;
        return padded;
    }
    std::string field = owner.substr(0, kOwnerFieldSize);
    field.resize(kOwnerFieldSize, '\0');
    return field;
}

TOuterHead::TOuterHead(const std::uint8_t* bytes, std::size_t size) : size_(std::min(size, sizeof bytes_))
{
    std::memcpy(bytes_, bytes, size_);
}

bool TOuterHead::SignedWith(const std::string& signature) const
{
    return signature.size() >= kSignatureLength && std::memcmp(bytes_, signature.data(), kSignatureLength) == 0;
}

std::string TOuterHead::Owner() const
{
    const std::string text(reinterpret_cast<const char*>(bytes_) + kOwnerAt, kOwnerFieldSize);
    std::size_t end = text.find(kOwnerEnd);
    if (end == std::string::npos) end = text.find('\0');
    return text.substr(0, end);  // npos keeps all 21 bytes
}

}  // namespace layered

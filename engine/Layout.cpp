// The layer header: signature heads, owner field and key-check bytes.
#include <cstdint>
#include <string>

#include "engine/detail/Layers.h"
#include "MxCripto.h"
#include "platform/Random.h"

// Computes the parts of a layer header: two one-byte position-weighted sums of the key, two
// signature heads that differ only in their last character, and a fixed-size owner field. The sums
// keep only their low eight bits, so different keys can share both values.
std::uint8_t TMxCrypto::KeyCheckA(const std::string& key)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < key.size(); ++i) sum += static_cast<std::uint8_t>(key[i]) * static_cast<unsigned>(i + 1);
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

// Weights run down from n to 1, the reverse of KeyCheckA: "AB" gives 65*2 + 66*1 = 196 here and
// 65*1 + 66*2 = 197 there.
std::uint8_t TMxCrypto::KeyCheckB(const std::string& key)
{
    unsigned sum = 0;
    const std::size_t n = key.size();
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint8_t>(key[i]) * static_cast<unsigned>(n - i);
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

void TMxCrypto::BuildSignatureHeads()
{
    normalHead_ = signature_.substr(0, SignatureLength) + 'D';
    enhancedHead_ = signature_.substr(0, SignatureLength) + 'N';
}

std::string layers::OwnerField(std::string& owner)
{
    constexpr std::size_t fieldSize = TMxCrypto::MaxOwnerLength + 1;
    if (owner.size() < TMxCrypto::MaxOwnerLength) {
        // The padded name is kept as the owner, so every layer of one encode
        // carries the same field.
        platform::Randomize();
        std::string padded = owner + '%';
        while (padded.size() < fieldSize) padded += static_cast<char>(platform::Random(255));
        // At 21 characters the stored owner now skips this branch, so later calls return the same
        // bytes.
        owner = padded;
        return padded;
    }
    std::string field = owner.substr(0, fieldSize);
    // Only a 20-character owner grows here, by one zero byte; longer ones were already cut to 21.
    field.resize(fieldSize, '\0');
    return field;
}

void TMxCrypto::BuildOwnerField() { ownerField_ = layers::OwnerField(owner_); }

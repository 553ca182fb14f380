// The layer header: signature heads, owner field and key-check bytes.
#include <cstdint>
#include <string>

#include "MxCripto.h"
#include "Random.h"

std::uint8_t TMxCrypto::KeyCheckA(const std::string& key)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < key.size(); ++i) sum += static_cast<std::uint8_t>(key[i]) * static_cast<unsigned>(i + 1);
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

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

void TMxCrypto::BuildOwnerField()
{
    constexpr std::size_t fieldSize = MaxOwnerLength + 1;
    if (owner_.size() < MaxOwnerLength) {
        // The padded name is kept in Owner, so every layer of one encode
        // carries the same field.
        platform::Randomize();
        std::string padded = owner_ + '%';
        while (padded.size() < fieldSize) padded += static_cast<char>(platform::Random(255));
        owner_ = padded;
        ownerField_ = padded;
        return;
    }
    ownerField_ = owner_.substr(0, fieldSize);
    ownerField_.resize(fieldSize, '\0');
}

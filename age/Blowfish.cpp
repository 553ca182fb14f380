/*
 * Fixes the header's templates to their default lookup and provides the starting state for a key
 * schedule.
 */
#include "Blowfish.h"

#include <cstring>

namespace age::blowfish {

void Init(State& state)
{
    std::memcpy(state.p, kPiWords, sizeof state.p);
    // The table holds the 18 P-array words first.
    std::memcpy(state.s, kPiWords + 18, sizeof state.s);
}

void EncryptBlock(const State& state, std::uint32_t& left, std::uint32_t& right) { Encrypt(state, left, right); }

void Expand(State& state, const std::uint8_t* key, std::size_t keySize, const std::uint8_t* salt, std::size_t saltSize)
{
    ExpandKey(state, key, keySize, salt, saltSize);
}

}  // namespace age::blowfish

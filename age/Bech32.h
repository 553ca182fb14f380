#pragma once
// Bech32 (the BIP 173 checksum, no length limit) for age's key strings.
// A string is all lower case or all upper case; the checksum is always
// computed over the lower-case form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Secret.h"

namespace age::bech32 {

// hrp in the case the result should have; the data part follows its case.
// The text is secret when the data is (a secret key), so it is held as such.
SecretText Encode(std::string_view hrp, const std::uint8_t* data, std::size_t size);

struct Decoded {
    std::string hrp;  // as written (case kept)
    SecretBytes data;
};

// Refuses mixed case, characters outside the charset, a bad checksum and
// non-zero or overlong padding bits. The hrp ends at the last '1'.
std::optional<Decoded> Decode(std::string_view text);
// The same for a secret key's string, whose hrp the caller knows: text must
// start with hrp exactly (case included) and '1'. Nothing of the data part
// decides a branch or an index, only whether the whole text is valid.
std::optional<Decoded> DecodeSecret(std::string_view text, std::string_view hrp);

}  // namespace age::bech32

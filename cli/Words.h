#pragma once
// The built-in word list that generated passphrases are drawn from.
#include <cstddef>

namespace cli {

// 2,048 words: each word drawn uniformly gives 11 bits.
inline constexpr std::size_t kPassphraseWordCount = 2048;
extern const char* const kPassphraseWords[kPassphraseWordCount];

}  // namespace cli

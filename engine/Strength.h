#pragma once
// How long a passphrase would hold against someone who has the locked file
// and tries passphrases offline: one estimate, shared by the window and
// veilbox-cli. No Qt.
#include <string>
#include <string_view>

namespace veilbox {

// The attacker's rate, in passphrases tried a second. A Strong file's key
// comes from the passphrase through scrypt, a slow, memory-hard hash, so
// the model is zxcvbn's own for slow hashing: 10,000 guesses a second, a
// well-equipped attacker against scrypt at the format's work factor.
inline constexpr double kGuessesPerSecond = 1e4;

struct PassphraseStrength {
    // zxcvbn's estimate, as the log2 of the guesses an attacker who knows
    // common words, names, keyboard walks, dates and substitutions needs.
    double bits = 0;
    // 0 to 4, as zxcvbn defines its scores: by the guesses needed, under
    // 10^3, 10^6, 10^8, 10^10, or more.
    int score = 0;
    // The time those guesses take at kGuessesPerSecond.
    double seconds = 0;
    // Below score 3, which zxcvbn calls the least that holds against an
    // offline attack on a slow hash.
    bool weak = true;
};

// The estimate for a passphrase (UTF-8 bytes as typed). The copy it makes
// for the estimator is wiped.
PassphraseStrength EstimateStrength(std::string_view passphrase);

// The wording (defined with the rest of it, in Describe.cpp).
// "guessed in minutes", "guessed in under a second", "guessed in centuries".
std::string DescribeGuessTime(const PassphraseStrength& strength);
// The strength line: "weak — guessed in minutes".
std::string DescribeStrength(const PassphraseStrength& strength);
// The one warning line veilbox-cli gives for a new weak passphrase:
// "warning: the passphrase is weak: guessed in minutes".
std::string DescribeWeakPassphrase(const PassphraseStrength& strength);

}  // namespace veilbox

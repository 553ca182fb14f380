#include "Strength.h"

#include <zxcvbn.h>

#include <cmath>

#include "age/Secret.h"

namespace veilbox {

PassphraseStrength EstimateStrength(std::string_view passphrase)
{
    // The estimator wants a C string: a wiped copy with its terminator.
    age::SecretText text(passphrase.begin(), passphrase.end());
    text.push_back('\0');
    PassphraseStrength s;
    // No user dictionary, and no match details (which would hold pieces of
    // the passphrase in blocks this code does not wipe).
    s.bits = passphrase.empty() ? 0.0 : ZxcvbnMatch(text.data(), nullptr, nullptr);
    // The C library gives entropy, log2 of the guesses; zxcvbn's scores are
    // defined on the guesses themselves.
    const double guesses = std::exp2(s.bits);
    s.score = guesses < 1e3 ? 0 : guesses < 1e6 ? 1 : guesses < 1e8 ? 2 : guesses < 1e10 ? 3 : 4;
    s.seconds = guesses / kGuessesPerSecond;
    s.weak = s.score < 3;
    return s;
}

}  // namespace veilbox

#pragma once
// The checks every byte string must pass when it is read as an age file:
// shared by the libFuzzer target and the replay program, so a saved input
// is judged exactly as the fuzzer judged it.
#include <string>
#include <vector>

namespace agecheck {

struct Outcome {
    bool decoded = false;               // the whole file verified and came out
    std::vector<std::string> failures;  // every check that did not hold
};

// Reads bytes as an age file with the fixed test identity and passphrase
// (a reader limit of work factor 6 keeps each input cheap) and checks:
// no internal or usage error, recognition agrees with the parser, a header
// that parses encodes back to the same bytes, an armor that decodes encodes
// back to the same text, plain text comes out only in whole verified
// chunks, a decoded file has exactly the size its plain text implies, and
// reading in other pieces changes nothing. The SSH keys of the samples are
// identities too, and the same bytes are read as an identity file and as a
// recipients file.
Outcome CheckInput(const std::string& bytes);

}  // namespace agecheck

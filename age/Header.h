#pragma once
// The text header: the version line, the recipient stanzas and the MAC
// line. Parsing is strict (one canonical form for each header), so the
// parsed header encodes back to the very bytes it came from.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Status.h"

namespace age {

class Reader;

constexpr char kVersionLine[] = "age-encryption.org/v1\n";
// Longest header accepted, MAC line included: far above any stanza set a
// person would use, low enough that a stream of junk is refused early. The
// writer refuses a longer one too, so that every file written reads back.
constexpr std::size_t kMaxHeaderSize = 1u << 20;

struct Stanza {
    std::vector<std::string> args;  // at least one; the first names the type
    std::vector<std::uint8_t> body;
};

struct Header {
    std::vector<Stanza> stanzas;
    std::array<std::uint8_t, 32> mac{};
    // The header bytes the MAC covers: up to and including "---".
    std::string macInput;
};

// The header text up to and including "---" (what the MAC covers).
std::string EncodeHeaderWithoutMac(const std::vector<Stanza>& stanzas);
// " " + base64 MAC + "\n", the rest of the MAC line.
std::string EncodeMacLine(const std::array<std::uint8_t, 32>& mac);

// How many stanzas of the size of this one fit in a header of at most
// kMaxHeaderSize bytes.
std::size_t StanzasThatFit(const Stanza& stanza);

// Reads the header from the reader, leaving it at the first payload byte.
// Code::NotAge when the first line is not a version line at all,
// Code::HeaderSize when it is longer than kMaxHeaderSize, Code::Header for
// anything else that is wrong.
Status ParseHeader(Reader& reader, Header& header);

// An argument is 1 or more visible ASCII characters.
bool IsValidArgument(const std::string& arg);

}  // namespace age

/*
 * Converts bytes to base64 text and back through one encoder and one decoder, with the public
 * functions choosing whether "=" is used. Both directions work in groups of 3 bytes and 4
 * characters packed into a 24-bit value, then treat the 1 or 2 bytes left over separately.
 * Decoding looks characters up in a table built at compile time.
 */
#include "Base64.h"

#include <array>

namespace age::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> MakeTable()
{
    std::array<std::int8_t, 256> t{};
    // -1 marks a character outside the alphabet, "=" included; its sign bit is what the decoders
    // test.
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr std::array<std::int8_t, 256> kValue = MakeTable();

// The cast keeps characters above 127 from becoming negative indexes where char is signed.
int Value(char c) { return kValue[static_cast<unsigned char>(c)]; }

std::string Encode(const std::uint8_t* data, std::size_t size, bool pad)
{
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = size - i;
    // One byte fills two characters, the low 4 bits of the second being zero: 0x4D gives 19 and
    // 16, "TQ", or "TQ==" padded.
    if (rest == 1) {
        const std::uint32_t v = data[i] << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Decodes unpadded text of any length not 1 modulo 4, canonical only.
std::optional<std::vector<std::uint8_t>> DecodeUnpadded(std::string_view text)
{
    // A single leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    // 7 characters, for example, give 3 bytes for the full group and 2 for the other three
    // characters.
    std::vector<std::uint8_t> out((text.size() / 4) * 3 + (text.size() % 4 ? text.size() % 4 - 1 : 0));
    const std::size_t full = text.size() / 4 * 4;
    if (!DecodeGroups(text.data(), full, out.data())) return std::nullopt;
    const std::size_t rest = text.size() - full;
    std::uint8_t* o = out.data() + full / 4 * 3;
    if (rest == 2) {
        const int a = Value(text[full]), b = Value(text[full + 1]);
        // The low 4 bits of b belong to no byte. Without this check "TR" would decode to the same
        // byte as "TQ".
        if (a < 0 || b < 0 || (b & 0x0F) != 0) return std::nullopt;
        o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
    } else if (rest == 3) {
        const int a = Value(text[full]), b = Value(text[full + 1]), c = Value(text[full + 2]);
        if (a < 0 || b < 0 || c < 0 || (c & 0x03) != 0) return std::nullopt;
        o[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        o[1] = static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2));
    }
    return out;
}

}  // namespace

// On failure, the groups decoded before the bad one are already in out, so the caller has to
// discard it.
bool DecodeGroups(const char* text, std::size_t n, std::uint8_t* out)
{
    for (std::size_t i = 0; i < n; i += 4) {
        const int a = Value(text[i]), b = Value(text[i + 1]), c = Value(text[i + 2]), d = Value(text[i + 3]);
        // One negative value makes the whole OR negative, so a single test covers all four
        // characters.
        if ((a | b | c | d) < 0) return false;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        *out++ = static_cast<std::uint8_t>(v >> 16);
        *out++ = static_cast<std::uint8_t>(v >> 8);
        *out++ = static_cast<std::uint8_t>(v);
    }
    return true;
}

std::string EncodeRaw(const std::uint8_t* data, std::size_t size) { return Encode(data, size, false); }

std::optional<std::vector<std::uint8_t>> DecodeRaw(std::string_view text) { return DecodeUnpadded(text); }

std::string EncodePadded(const std::uint8_t* data, std::size_t size) { return Encode(data, size, true); }

std::optional<std::vector<std::uint8_t>> DecodePadded(std::string_view text)
{
    // Taking 0, 1 or 2 "=" off a multiple of 4 never leaves a length of 1 modulo 4.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
    // Whatever "=" is left before the padding is outside the alphabet and
    // refused by the unpadded decoder.
    return DecodeUnpadded(text.substr(0, text.size() - pad));
}

}  // namespace age::base64

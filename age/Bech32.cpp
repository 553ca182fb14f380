#include "Bech32.h"

#include "MarkPublic.h"

// The data part of a key string is as secret as the key: it is encoded and
// decoded without a branch or a table index that depends on it (masks, and
// every charset entry looked at), so that timing and cache tell nothing of
// it. The hrp, the separator and the lengths are public.
namespace age::bech32 {

namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// All ones when a == b, else zero.
std::uint32_t EqualMask(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a ^ b) - 1) >> 32);
}

// All ones when a < b, else zero.
std::uint32_t LessMask(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::uint32_t>(0 - ((static_cast<std::uint64_t>(a) - b) >> 63));
}

std::uint32_t UpperMask(std::uint32_t c) { return LessMask(c - 'A', 26); }
std::uint32_t LowerMask(std::uint32_t c) { return LessMask(c - 'a', 26); }
std::uint32_t ToLower(std::uint32_t c) { return c | (0x20 & UpperMask(c)); }
std::uint32_t ToUpper(std::uint32_t c) { return c ^ (0x20 & LowerMask(c)); }

// The character of a 5-bit value.
char CharOf(std::uint32_t value)
{
    std::uint32_t c = 0;
    for (std::uint32_t i = 0; i < 32; ++i) c |= static_cast<std::uint32_t>(kCharset[i]) & EqualMask(i, value);
    return static_cast<char>(c);
}

// The 5-bit value of a lower-case character; found: all ones when it is one
// of the charset's.
std::uint32_t ValueOf(std::uint32_t lower, std::uint32_t& found)
{
    std::uint32_t value = 0;
    found = 0;
    for (std::uint32_t i = 0; i < 32; ++i) {
        const std::uint32_t m = EqualMask(static_cast<std::uint32_t>(kCharset[i]), lower);
        value |= i & m;
        found |= m;
    }
    return value;
}

std::uint32_t Polymod(const SecretBytes& values)
{
    static constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t chk = 1;
    for (const std::uint8_t v : values) {
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i) chk ^= kGen[i] & (0u - ((top >> i) & 1));
    }
    return chk;
}

// The values the checksum runs over: the expanded hrp, then (appended by the
// caller) the data's 5-bit groups, which are as secret as the data.
SecretBytes HrpExpand(std::string_view lowerHrp)
{
    SecretBytes out;
    out.reserve(lowerHrp.size() * 2 + 1);
    for (const char c : lowerHrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
    out.push_back(0);
    for (const char c : lowerHrp) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) & 31));
    return out;
}

std::string LowerText(std::string_view text)
{
    std::string out;
    for (const char c : text) out += static_cast<char>(ToLower(static_cast<unsigned char>(c)));
    return out;
}

// The hrp (public, already checked: printable, one case) and the data part
// after the separator. Refuses characters outside the charset, a case other
// than the hrp's, a bad checksum and non-zero padding; only whether the
// text is valid comes out of the secret side.
std::optional<Decoded> DecodeParts(std::string_view hrp, std::string_view part)
{
    if (part.size() < 6) return std::nullopt;
    std::uint32_t hrpUpper = 0, hrpLower = 0;
    for (const char c : hrp) {
        hrpUpper |= UpperMask(static_cast<unsigned char>(c));
        hrpLower |= LowerMask(static_cast<unsigned char>(c));
    }
    SecretBytes values = HrpExpand(LowerText(hrp));
    const std::size_t hrpValues = values.size();
    values.reserve(hrpValues + part.size());
    std::uint32_t bad = 0, upper = hrpUpper, lower = hrpLower;
    for (const char ch : part) {
        const std::uint32_t c = static_cast<unsigned char>(ch);
        upper |= UpperMask(c);
        lower |= LowerMask(c);
        std::uint32_t found;
        values.push_back(static_cast<std::uint8_t>(ValueOf(ToLower(c), found)));
        bad |= ~found;
    }
    bad |= upper & lower;  // mixed case
    bad |= ~EqualMask(Polymod(values), 1);

    Decoded out;
    out.hrp = std::string(hrp);
    out.data.reserve((values.size() - hrpValues) * 5 / 8);
    std::uint32_t acc = 0;
    int bits = 0;  // follows the length only
    for (std::size_t i = hrpValues; i + 6 < values.size(); ++i) {
        acc = (acc << 5) | values[i];
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.data.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // At most four leftover bits, all zero.
    if (bits >= 5) bad = ~0u;
    else bad |= ~EqualMask(acc & ((1u << bits) - 1), 0);
    Wipe(&acc, sizeof acc);
    std::uint32_t valid = EqualMask(bad, 0);
    MarkPublic(&valid, sizeof valid);
    if (!valid) return std::nullopt;
    return out;
}

bool Printable(std::string_view text)
{
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126) return false;
    }
    return true;
}

}  // namespace

SecretText Encode(std::string_view hrp, const std::uint8_t* data, std::size_t size)
{
    bool upper = false;
    for (const char c : hrp) upper = upper || (c >= 'A' && c <= 'Z');
    const std::string lowerHrp = LowerText(hrp);
    // 8-bit groups to 5-bit groups, the last one padded with zero bits.
    SecretBytes groups;
    groups.reserve(size * 8 / 5 + 1);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        acc = (acc << 8) | data[i];
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            groups.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
        }
    }
    if (bits > 0) groups.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));

    SecretBytes values = HrpExpand(lowerHrp);
    values.insert(values.end(), groups.begin(), groups.end());
    values.insert(values.end(), 6, 0);
    const std::uint32_t mod = Polymod(values) ^ 1;

    SecretText out;
    out.reserve(lowerHrp.size() + 1 + groups.size() + 6);
    Append(out, lowerHrp);
    out.push_back('1');
    for (const std::uint8_t g : groups) out.push_back(CharOf(g));
    for (int i = 0; i < 6; ++i) out.push_back(CharOf((mod >> (5 * (5 - i))) & 31));
    if (upper)
        for (char& c : out) c = static_cast<char>(ToUpper(static_cast<unsigned char>(c)));
    Wipe(&acc, sizeof acc);
    return out;
}

std::optional<Decoded> Decode(std::string_view text)
{
    if (!Printable(text)) return std::nullopt;
    const std::size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    return DecodeParts(text.substr(0, sep), text.substr(sep + 1));
}

std::optional<Decoded> DecodeSecret(std::string_view text, std::string_view hrp)
{
    // Only the public start is looked at before the data part's own checks
    // (a character outside the charset, a '1' or a space included).
    if (hrp.empty() || !Printable(hrp) || text.size() <= hrp.size() || text.substr(0, hrp.size()) != hrp ||
        text[hrp.size()] != '1')
        return std::nullopt;
    return DecodeParts(hrp, text.substr(hrp.size() + 1));
}

}  // namespace age::bech32

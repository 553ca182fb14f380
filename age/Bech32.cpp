#include "Bech32.h"

#include <cctype>

namespace age::bech32 {

namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

std::uint32_t Polymod(const SecretBytes& values)
{
    static constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    std::uint32_t chk = 1;
    for (const std::uint8_t v : values) {
        const std::uint32_t top = chk >> 25;
        chk = ((chk & 0x1ffffff) << 5) ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= kGen[i];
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

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int CharsetIndex(char lower)
{
    for (int i = 0; i < 32; ++i)
        if (kCharset[i] == lower) return i;
    return -1;
}

}  // namespace

SecretText Encode(std::string_view hrp, const std::uint8_t* data, std::size_t size)
{
    bool upper = false;
    std::string lowerHrp;
    for (const char c : hrp) {
        if (c >= 'A' && c <= 'Z') upper = true;
        lowerHrp += Lower(c);
    }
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
    for (const std::uint8_t g : groups) out.push_back(kCharset[g]);
    for (int i = 0; i < 6; ++i) out.push_back(kCharset[(mod >> (5 * (5 - i))) & 31]);
    if (upper)
        for (char& c : out) c = Upper(c);
    Wipe(&acc, sizeof acc);
    return out;
}

std::optional<Decoded> Decode(std::string_view text)
{
    bool hasLower = false, hasUpper = false;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 33 || u > 126) return std::nullopt;
        if (c >= 'a' && c <= 'z') hasLower = true;
        if (c >= 'A' && c <= 'Z') hasUpper = true;
    }
    if (hasLower && hasUpper) return std::nullopt;
    const std::size_t sep = text.rfind('1');
    if (sep == std::string_view::npos || sep == 0 || text.size() - sep - 1 < 6) return std::nullopt;

    std::string lowerHrp;
    for (const char c : text.substr(0, sep)) lowerHrp += Lower(c);
    SecretBytes values = HrpExpand(lowerHrp);
    values.reserve(values.size() + text.size() - sep);
    const std::size_t hrpValues = values.size();
    for (const char c : text.substr(sep + 1)) {
        const int v = CharsetIndex(Lower(c));
        if (v < 0) return std::nullopt;
        values.push_back(static_cast<std::uint8_t>(v));
    }
    if (Polymod(values) != 1) return std::nullopt;

    Decoded out;
    out.hrp = std::string(text.substr(0, sep));
    out.data.reserve((values.size() - hrpValues) * 5 / 8);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = hrpValues; i + 6 < values.size(); ++i) {
        acc = (acc << 5) | values[i];
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            out.data.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // At most four leftover bits, all zero.
    const bool padOk = bits < 5 && (acc & ((1u << bits) - 1)) == 0;
    Wipe(&acc, sizeof acc);
    if (!padOk) return std::nullopt;
    return out;
}

}  // namespace age::bech32

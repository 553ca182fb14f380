/*
 * Reads and writes the length-prefixed encoding of SSH keys, splits public key lines, and makes
 * the short tag that stands for a key. WireReader moves a cursor over a buffer owned by the
 * caller, and ParsePublicKeyLine uses it to hold the type written on the line against the one
 * inside the blob. Private key text goes through a base64 decoder of its own, built on masks
 * instead of tables and branches on characters.
 */
#include "SshWire.h"

#include <openssl/evp.h>

#include <cstring>

#include "Base64.h"

namespace age::ssh {

bool WireReader::U32(std::uint32_t& out)
{
    if (left_ < 4) return false;
    // The bytes 00 00 01 00 give 256. Widening each byte before its shift keeps a first byte of
    // 0x80 or more out of the sign bit of an int.
    out = std::uint32_t{data_[0]} << 24 | std::uint32_t{data_[1]} << 16 | std::uint32_t{data_[2]} << 8 | data_[3];
    data_ += 4;
    left_ -= 4;
    return true;
}

// Hands out a pointer into the buffer, not a copy, so the result lives only as long as the buffer.
bool WireReader::String(const std::uint8_t*& data, std::size_t& size)
{
    std::uint32_t n = 0;
    if (left_ < 4) return false;
    const std::uint8_t* start = data_;
    const std::size_t before = left_;
    U32(n);
    // With a length of 10 and 6 bytes left, the cursor returns to before the length, so a failed
    // read consumes nothing.
    if (n > left_) {
        data_ = start;
        left_ = before;
        return false;
    }
    data = data_;
    size = n;
    data_ += n;
    left_ -= n;
    return true;
}

bool WireReader::String(std::string_view& out)
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (!String(data, size)) return false;
    out = std::string_view(reinterpret_cast<const char*>(data), size);
    return true;
}

// A string that reads well but differs is still consumed, so a false result does not mean the
// cursor stayed.
bool WireReader::Expect(std::string_view text)
{
    std::string_view got;
    return String(got) && got == text;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void PutString(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size)
{
    // The length takes four bytes, so size must fit in 32 bits.
    PutU32(out, static_cast<std::uint32_t>(size));
    out.insert(out.end(), data, data + size);
}

Status ParsePublicKeyLine(std::string_view text, PublicKeyLine& out)
{
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Cuts the next field off rest and skips the blanks after it. At the end of the text it
    // returns an empty field.
    auto field = [&](std::string_view& rest) {
        std::size_t end = 0;
        while (end < rest.size() && !blank(rest[end])) ++end;
        std::string_view f = rest.substr(0, end);
        rest.remove_prefix(end);
        while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
        return f;
    };
    std::string_view rest = text;
    const std::string_view type = field(rest);
    const std::string_view encoded = field(rest);
    if (encoded.empty()) return Fail(Code::BadKey, "is not a public key line (TYPE BASE64 [COMMENT])");
    auto blob = base64::DecodePadded(encoded);
    if (!blob) return Fail(Code::BadKey, "is not a public key line: the key is not base64");
    WireReader r(blob->data(), blob->size());
    std::string_view inner;
    // The blob starts with its own type name. Requiring the same name on the line lets callers
    // choose a parser by type alone.
    if (!r.String(inner) || inner != type)
        return Fail(Code::BadKey, "is not a public key line: the key inside is not of the type named");
    out.type = std::string(type);
    out.blob = std::move(*blob);
    // What remains is the comment, with its inner blanks kept and those at its end trimmed.
    out.comment = std::string(rest);
    while (!out.comment.empty() && blank(out.comment.back())) out.comment.pop_back();
    return Status::Ok();
}

std::string KeyTypeOf(std::string_view line)
{
    PublicKeyLine parsed;
    return ParsePublicKeyLine(line, parsed).ok() ? parsed.type : std::string();
}

std::string_view AfterOptions(std::string_view line)
{
    // A line that starts with a blank has no first field to skip.
    if (line.empty() || line[0] == ' ' || line[0] == '\t') return {};
    bool quoted = false;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes a backslash takes the next character with it, so \" does not close the
        // value. A quote left open runs to the end and gives an empty result.
        if (quoted && c == '\\' && i + 1 < line.size()) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            break;
        }
    }
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // For from="a b",no-pty ssh-rsa AAAA this is ssh-rsa AAAA. The first field is dropped whatever
    // it holds, so a line without options loses its type.
    return line.substr(i);
}

std::string EncodePublicKeyLine(std::string_view type, const std::vector<std::uint8_t>& blob,
                                const std::string& comment)
{
    std::string line = std::string(type) + " " + base64::EncodePadded(blob.data(), blob.size());
    if (!comment.empty()) line += " " + comment;
    return line;
}

std::string Tag(const std::vector<std::uint8_t>& blob)
{
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(blob.data(), blob.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    // Four bytes make six base64 characters without padding.
    return base64::EncodeRaw(digest, 4);
}

namespace {

// All ones when lo <= c <= hi, else zero, with no branch.
std::uint32_t InRange(std::uint32_t c, std::uint32_t lo, std::uint32_t hi)
{
    // Each difference wraps around and sets its top bit when its bound holds. For C (67) in A to
    // Z, 64 - 67 and 67 - 91 both wrap, giving all ones; for 91 the second is 0, giving zero.
    return 0u - (((lo - 1 - c) & (c - hi - 1)) >> 31);
}

// The 6-bit value of a base64 character; bad gets all ones when c is none.
std::uint32_t SextetOf(std::uint8_t ch, std::uint32_t& bad)
{
    const std::uint32_t c = ch;
    const std::uint32_t upper = InRange(c, 'A', 'Z'), lower = InRange(c, 'a', 'z'), digit = InRange(c, '0', '9');
    const std::uint32_t plus = InRange(c, '+', '+'), slash = InRange(c, '/', '/');
    // bad only gathers bits, so a wrong character does not end the loop early and show where it
    // was. The caller starts it at zero.
    bad |= ~(upper | lower | digit | plus | slash);
    // At most one mask is all ones, so the sum of the parts is one value: b gives 98 - 97 + 26 =
    // 27.
    return ((c - 'A') & upper) | ((c - 'a' + 26) & lower) | ((c - '0' + 52) & digit) | (62 & plus) | (63 & slash);
}

}  // namespace

bool DecodeSecretBase64(std::string_view text, SecretBytes& out)
{
    // The length and the padding are not secret.
    if (text.size() % 4 != 0) return false;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t chars = text.size() - pad;
    // Three characters before one "=" give 2 bytes, and two before "==" give 1.
    SecretBytes bytes(chars * 3 / 4);
    std::uint32_t bad = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < chars; i += 4) {
        std::uint32_t group = 0;
        const std::size_t n = std::min<std::size_t>(4, chars - i);
        for (std::size_t k = 0; k < 4; ++k)
            group = group << 6 | (k < n ? SextetOf(static_cast<std::uint8_t>(text[i + k]), bad) : 0);
        // A last group of 3 characters yields 2 bytes and one of 2 yields 1. TWE= gives 4D 61;
        // TWF= is refused, since the last bits of F are not zero.
        const std::size_t take = n == 4 ? 3 : n - 1;
        for (std::size_t k = 0; k < take; ++k) bytes[at++] = static_cast<std::uint8_t>(group >> (16 - 8 * k));
        // The bits of a last, short group that no byte takes must be zero.
        bad |= group & ((1u << (24 - 8 * take)) - 1);
    }
    // A "=" anywhere but at the end is outside the alphabet.
    const bool ok = bad == 0;
    // out is replaced only when the whole text was good.
    if (ok) out = std::move(bytes);
    return ok;
}

}  // namespace age::ssh

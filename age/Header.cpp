/*
 * Turns recipient stanzas into the header text and reads that text back. Writing is plain
 * concatenation, with the rest of the MAC line made separately because the MAC is computed over
 * the text before it. Parsing takes one line at a time from the Reader, charges each to a single
 * budget of kMaxHeaderSize bytes and gathers the bytes the MAC covers as it goes. The MAC is
 * decoded here but not compared with anything; that is left to the caller.
 */
#include "Header.h"

#include <cstring>

#include "Base64.h"
#include "Io.h"
#include "Keys.h"

namespace age {

namespace {

constexpr std::size_t kColumns = 64;
constexpr char kVersionPrefix[] = "age-encryption.org/";

bool AllBase64(const std::string& s, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (!base64::IsAlphabet(s[i])) return false;
    return true;
}

Status Bad(std::string what) { return Fail(Code::Header, "damaged header: " + std::move(what)); }

// Said whenever the limit is reached, also when it falls on a line's end:
// the header goes on past it either way.
Status TooLong()
{
    return Fail(Code::HeaderSize, "the header is longer than " + HeaderLimitText());
}

}  // namespace

bool IsValidArgument(const std::string& arg)
{
    if (arg.empty()) return false;
    // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
    // unsigned they fail the upper one.
    for (const char c : arg)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

std::string EncodeHeaderWithoutMac(const std::vector<Stanza>& stanzas)
{
    std::string out = kVersionLine;
    for (const Stanza& s : stanzas) {
        out += "->";
        for (const std::string& a : s.args) out += ' ' + a;
        out += '\n';
        const std::string body = base64::EncodeRaw(s.body);
        // Full 64-column lines, then a shorter one (empty when the body
        // fills its last line exactly).
        std::size_t i = 0;
        for (; i + kColumns <= body.size(); i += kColumns) out += body.substr(i, kColumns) + '\n';
        out += body.substr(i) + '\n';
    }
    out += "---";
    return out;
}

std::size_t StanzasThatFit(const Stanza& stanza)
{
    // The fixed part is 22 bytes of version line, 3 of dashes and 45 for the rest of the MAC line,
    // 70 in all. A stanza that encodes to 100 bytes fits (1048576 - 70) / 100 = 10485 times,
    // rounded down.
    const std::size_t fixed = sizeof kVersionLine - 1 + 3 + EncodeMacLine({}).size();
    const std::size_t each = EncodeHeaderWithoutMac({stanza}).size() - (sizeof kVersionLine - 1 + 3);
    return (kMaxHeaderSize - fixed) / each;
}

std::string EncodeMacLine(const std::array<std::uint8_t, 32>& mac)
{
    return ' ' + base64::EncodeRaw(mac.data(), mac.size()) + '\n';
}

Status ParseHeader(Reader& reader, Header& header)
{
    header = Header{};
    const std::uint8_t* start = nullptr;
    std::size_t avail = 0;
    // Peek takes nothing from the reader, so the version line can still be read whole below.
    Status s = reader.Peek(sizeof kVersionPrefix - 1, start, avail);
    if (!s.ok()) return s;
    if (avail < sizeof kVersionPrefix - 1 || std::memcmp(start, kVersionPrefix, sizeof kVersionPrefix - 1) != 0)
        return Fail(Code::NotAge, "not an age file");

    std::size_t budget = kMaxHeaderSize;
    std::string line;
    bool got = false;
    auto next = [&]() -> Status {
        Status r = reader.ReadLine(line, budget, got);
        if (r.code == Code::HeaderSize) return TooLong();
        // Only Code::Header gets the "damaged header" wording; a failed read keeps its own code
        // and is not mistaken for a damaged file.
        if (!r.ok()) return r.code == Code::Header ? Bad(r.message) : r;
        if (!got) return Bad("the input ends inside the header");
        budget -= line.size();
        return Status::Ok();
    };

    if (!(s = next()).ok()) return s;
    if (line != kVersionLine) return Bad("unsupported version line");
    header.macInput = line;

    if (!(s = next()).ok()) return s;
    for (;;) {
        if (line.compare(0, 3, "---") == 0) {
            // "--- " + 43 base64 characters + LF.
            if (line.size() != 4 + 43 + 1 || line[3] != ' ' || !AllBase64(line, 4, 47))
                return Bad("malformed MAC line");
            const auto mac = base64::DecodeRaw(std::string_view(line).substr(4, 43));
            if (!mac || mac->size() != 32) return Bad("malformed MAC");
            std::memcpy(header.mac.data(), mac->data(), 32);
            if (header.stanzas.empty()) return Bad("no recipient stanza");
            header.macInput += "---";
            return Status::Ok();
        }
        if (line.compare(0, 3, "-> ") != 0) return Bad("unexpected line");
        Stanza stanza;
        // Drops the leading "-> " and the LF: "-> X25519 abc" with its LF is 14 bytes, which
        // leaves the 10 of "X25519 abc".
        const std::string args = line.substr(3, line.size() - 4);
        std::size_t from = 0;
        for (;;) {
            const std::size_t sp = args.find(' ', from);
            stanza.args.push_back(args.substr(from, sp == std::string::npos ? std::string::npos : sp - from));
            // Two spaces in a row, or one at the line's end, give an empty argument, which is
            // refused here.
            if (!IsValidArgument(stanza.args.back())) return Bad("malformed stanza argument");
            if (sp == std::string::npos) break;
            from = sp + 1;
        }
        header.macInput += line;

        std::string body;
        for (;;) {
            if (!(s = next()).ok()) return s;
            const std::size_t len = line.size() - 1;
            if (len > kColumns || !AllBase64(line, 0, len)) return Bad("malformed stanza body line");
            header.macInput += line;
            body.append(line, 0, len);
            // Only a short line ends a body. One of 48 bytes encodes to 64 characters, so an empty
            // line must follow it; one of 32 bytes gives 43 and ends at once.
            if (len < kColumns) break;
        }
        auto decoded = base64::DecodeRaw(body);
        if (!decoded) return Bad("stanza body is not canonical base64");
        stanza.body = std::move(*decoded);
        header.stanzas.push_back(std::move(stanza));
        // The top of the loop expects a line already read: another stanza or the MAC line.
        if (!(s = next()).ok()) return s;
    }
}

}  // namespace age

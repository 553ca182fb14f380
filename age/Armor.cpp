/*
 * Turns a byte stream into armored text and back, and recognises age files by their first bytes.
 * On the way out, Write gathers bytes into pending_, encodes full lines into text_, and Flush
 * hands that to the sink; Finish has to close the stream, since the last data line and the end
 * line come only from there. On the way in, Read runs Begin on its first call, then has NextLine
 * fill decoded_ and copies from it until End or NextLine sets ended_. The detection functions work
 * on a plain buffer and keep no state.
 */
#include "Armor.h"

#include <cstring>

#include "Base64.h"
#include "Header.h"

namespace age {

namespace {

constexpr std::size_t kColumns = 64;
// 48 bytes are 16 groups of 3, which encode to 16 * 4 = 64 characters, so a full line needs no
// padding.
constexpr std::size_t kLineBytes = 48;
constexpr std::size_t kTextBlock = 1u << 20;

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t LeadingSpace(const std::uint8_t* data, std::size_t size)
{
    std::size_t i = 0;
    while (i < size && IsSpace(data[i])) ++i;
    return i;
}

}  // namespace

ArmorSink::ArmorSink(Sink& out) : out_(out)
{
    // The begin line is only queued here; it reaches the sink with the first Flush, which can
    // report a failure.
    text_ = std::string(kArmorBegin) + '\n';
}

Status ArmorSink::Flush()
{
    // The text is built again in the same memory: a deferred sink must be
    // done with it first.
    Status s = out_.Write(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
    if (s.ok()) s = out_.Wait();
    text_.clear();
    return s;
}

Status ArmorSink::Write(const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const std::size_t take = std::min(size, kLineBytes - pendingSize_);
        std::memcpy(pending_ + pendingSize_, data, take);
        pendingSize_ += take;
        data += take;
        size -= take;
        // A full line is written only once more data follows, so that the
        // last line (full or not) is always written by Finish.
        if (pendingSize_ == kLineBytes && size > 0) {
            text_ += base64::EncodePadded(pending_, kLineBytes);
            text_ += '\n';
            pendingSize_ = 0;
            if (text_.size() >= kTextBlock) {
                Status s = Flush();
                if (!s.ok()) return s;
            }
        }
    }
    return Status::Ok();
}

Status ArmorSink::Finish()
{
    // A last line of exactly 48 bytes is encoded here too, without "=". With no input at all,
    // nothing stands between the begin and end lines.
    if (pendingSize_ > 0) text_ += base64::EncodePadded(pending_, pendingSize_) + '\n';
    pendingSize_ = 0;
    text_ += std::string(kArmorEnd) + '\n';
    return Flush();
}

Status ArmorSource::Begin()
{
    const std::uint8_t* p = nullptr;
    std::size_t avail = 0;
    // sizeof counts the terminating zero, so with 1 more there is room for the begin line and
    // "\r\n".
    Status s = reader_.Peek(kMaxArmorWhitespace + sizeof kArmorBegin + 1, p, avail);
    if (!s.ok()) return s;
    const std::size_t skip = LeadingSpace(p, avail);
    if (skip > kMaxArmorWhitespace) return Fail(Code::Armor, "damaged armor: too much space before the armor");
    reader_.Skip(skip);
    bool got = false;
    s = reader_.ReadLine(line_, sizeof kArmorBegin + 1, got);
    if (!s.ok() || !got) return Fail(Code::Armor, "damaged armor: no begin line");
    // The begin line's own ending sets eol_, which NextLine then demands of the lines after it.
    if (line_ == std::string(kArmorBegin) + "\n")
        eol_ = "\n";
    else if (line_ == std::string(kArmorBegin) + "\r\n")
        eol_ = "\r\n";
    else
        return Fail(Code::Armor, "damaged armor: no begin line");
    begun_ = true;
    return Status::Ok();
}

Status ArmorSource::End()
{
    // After the end line only whitespace, and not much of it.
    const std::uint8_t* p = nullptr;
    std::size_t avail = 0;
    // One byte more than allowed is asked for, so 1025 spaces show up as too many.
    Status s = reader_.Peek(kMaxArmorWhitespace + 1, p, avail);
    if (!s.ok()) return s;
    if (LeadingSpace(p, avail) != avail || avail > kMaxArmorWhitespace)
        return Fail(Code::TrailingData, "data after the end of the armor");
    ended_ = true;
    return Status::Ok();
}

Status ArmorSource::NextLine()
{
    constexpr std::size_t kMaxLine = kColumns + 2;
    bool got = false;
    Status s = reader_.ReadLine(line_, kMaxLine, got);
    // The two header codes are not passed on: the branch below looks at what is left in the input
    // and reports it in the armor's own terms.
    if (!s.ok() && s.code != Code::Header && s.code != Code::HeaderSize) return s;
    if (!got) {
        // No whole line: the input ends here or inside a line, or the line
        // is too long. The end line may close the input without a line end.
        const std::uint8_t* p = nullptr;
        std::size_t avail = 0;
        Status ps = reader_.Peek(kMaxLine, p, avail);
        if (!ps.ok()) return ps;
        if (avail >= kMaxLine) return Fail(Code::Armor, "damaged armor: line too long");
        if (anyData_ && avail == sizeof kArmorEnd - 1 && std::memcmp(p, kArmorEnd, avail) == 0) {
            reader_.Skip(avail);
            ended_ = true;
            return Status::Ok();
        }
        return Fail(Code::Truncated, "the armored input ends before its end line");
    }
    // With eol_ "\n", a line ending in "\r\n" passes this check, but its "\r" stays in line_ and
    // is refused below as too long or not base64.
    if (line_.size() < eol_.size() || line_.compare(line_.size() - eol_.size(), eol_.size(), eol_) != 0)
        return Fail(Code::Armor, "damaged armor: inconsistent line ends");
    line_.resize(line_.size() - eol_.size());

    if (line_ == kArmorEnd) {
        if (!anyData_) return Fail(Code::Armor, "damaged armor: no data");
        return End();
    }
    if (finalSeen_) return Fail(Code::Armor, "damaged armor: data after the last line");
    if (line_.size() > kColumns) return Fail(Code::Armor, "damaged armor: line too long");
    // A full line without "=" may be followed by more lines or by the end line, so finalSeen_
    // stays false. A 64-column line ending in "=" holds 46 or 47 bytes and has to be the last.
    if (line_.size() == kColumns && line_.back() != '=') {
        if (!base64::DecodeGroups(line_.data(), kColumns, decoded_))
            return Fail(Code::Armor, "damaged armor: not base64");
        decodedSize_ = kLineBytes;
    } else {
        // The last line: a multiple of 4 characters, "=" only at its end.
        auto d = base64::DecodePadded(line_);
        // DecodePadded accepts empty text, so an empty line is refused separately. At most 64
        // characters get here, so the result fits the 48 bytes of decoded_.
        if (line_.empty() || !d) return Fail(Code::Armor, "damaged armor: not canonical base64");
        std::memcpy(decoded_, d->data(), d->size());
        decodedSize_ = d->size();
        finalSeen_ = true;
    }
    decodedPos_ = 0;
    anyData_ = true;
    return Status::Ok();
}

// On success, got is less than size only at the end of the armor. On failure, got still counts the
// bytes copied before the bad line.
Status ArmorSource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    if (!begun_) {
        Status s = Begin();
        if (!s.ok()) return s;
    }
    while (got < size) {
        if (decodedPos_ == decodedSize_) {
            if (ended_) break;
            Status s = NextLine();
            if (!s.ok()) return s;
            // NextLine has either refilled decoded_ or set ended_; going round again tells which.
            continue;
        }
        const std::size_t take = std::min(size - got, decodedSize_ - decodedPos_);
        std::memcpy(data + got, decoded_ + decodedPos_, take);
        decodedPos_ += take;
        got += take;
    }
    return Status::Ok();
}

bool LooksLikeAge(const std::uint8_t* data, std::size_t size)
{
    const std::size_t v = sizeof kVersionLine - 1;
    if (size >= v && std::memcmp(data, kVersionLine, v) == 0) return true;
    const std::size_t skip = LeadingSpace(data, std::min(size, kMaxArmorWhitespace + 1));
    if (skip > kMaxArmorWhitespace) return false;
    const std::size_t b = sizeof kArmorBegin - 1;
    // LeadingSpace returns no more than size, so the subtraction cannot wrap.
    return size - skip >= b && std::memcmp(data + skip, kArmorBegin, b) == 0;
}

bool LooksLikeDamagedAge(const std::uint8_t* data, std::size_t size)
{
    if (LooksLikeAge(data, size)) return false;
    constexpr std::size_t kPrefix = sizeof "age-encryption.org/" - 1;
    // The text up to and including the slash matches, so whatever differs comes after it, such as
    // the version.
    if (size >= kPrefix && std::memcmp(data, kVersionLine, kPrefix) == 0) return true;
    const std::size_t v = sizeof kVersionLine - 1;
    if (size < v) return false;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < v; ++i) changed += data[i] != static_cast<std::uint8_t>(kVersionLine[i]);
    // Bytes are compared position by position, so an inserted or lost byte shifts the rest and
    // usually counts as many changes. Zero changes cannot get here, as LooksLikeAge has already
    // taken that case.
    return changed == 1;
}

}  // namespace age

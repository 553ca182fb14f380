#pragma once
// The ASCII armor: strict PEM with the label "AGE ENCRYPTED FILE", padded
// canonical base64 in 64-column lines. Only whitespace may surround it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Io.h"

namespace age {

constexpr char kArmorBegin[] = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr char kArmorEnd[] = "-----END AGE ENCRYPTED FILE-----";
// Whitespace accepted before and after the block.
constexpr std::size_t kMaxArmorWhitespace = 1024;

// Encodes everything written to it into the sink; Finish writes the last
// line and the end line.
class ArmorSink : public Sink {
public:
    explicit ArmorSink(Sink& out);
    Status Write(const std::uint8_t* data, std::size_t size) override;
    Status Finish();

private:
    Status Flush();

    Sink& out_;
    std::uint8_t pending_[48] = {};
    std::size_t pendingSize_ = 0;
    std::string text_;
};

// Decodes an armored input read through reader, which must stand at the
// start of the input. Code::Armor for anything malformed, Code::Truncated
// when the input ends before the end line, Code::TrailingData for anything
// but whitespace after it.
class ArmorSource : public Source {
public:
    explicit ArmorSource(Reader& reader) : reader_(reader) {}
    Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override;

private:
    Status Begin();
    Status NextLine();
    Status End();

    Reader& reader_;
    bool begun_ = false;
    bool ended_ = false;
    bool finalSeen_ = false;  // the short (or padded) last line is read
    bool anyData_ = false;
    std::string eol_;
    std::string line_;
    std::uint8_t decoded_[48] = {};
    std::size_t decodedSize_ = 0;
    std::size_t decodedPos_ = 0;
};

// True when bytes (the first bytes of a file) start like an age file,
// binary or armored. kDetectSize bytes always decide; fewer decide when the
// file is shorter.
constexpr std::size_t kDetectSize = kMaxArmorWhitespace + sizeof kArmorBegin - 1;
bool LooksLikeAge(const std::uint8_t* data, std::size_t size);
// True when bytes that do not look like an age file start as a damaged one:
// the binary version line with one byte changed, or another version.
bool LooksLikeDamagedAge(const std::uint8_t* data, std::size_t size);

}  // namespace age

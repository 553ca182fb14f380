// Texts between the locale's encoding, which the terminal, the environment
// and the arguments use, and the 8-bit texts the layered format stores; and
// the words of a refused key, made from its status and the names it carries.
#include <climits>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "Internal.h"
#include "engine/Run.h"

namespace cli {
namespace {

void AppendHex(std::string& out, unsigned char c)
{
    static const char* const kHex = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

// Appends text's characters to out as Latin-1 bytes; false, with problem
// set, at the first one that has none.
template <class Out>
bool ToLatin1(std::string_view text, Out& out, std::string* problem)
{
    std::mbstate_t state{};
    std::size_t at = 0;
    int position = 0;
    while (at < text.size()) {
        ++position;
        wchar_t wide = 0;
        const std::size_t n = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            *problem = "its character " + std::to_string(position) +
                       " is not text in the locale's encoding (set LANG or LC_ALL to a UTF-8 locale)";
            return false;
        }
        if (static_cast<unsigned long>(wide) > 0xFFu) {
            *problem = "its character " + std::to_string(position) +
                       " is outside Latin-1 (ISO 8859-1), which the layered format stores one byte a character";
            return false;
        }
        out.push_back(static_cast<char>(static_cast<unsigned char>(wide)));
        at += n == 0 ? 1 : n;  // n == 0: a NUL character, one byte
    }
    return true;
}

}  // namespace

std::optional<std::string> LocaleToLatin1(const std::string& text, std::string* problem)
{
    std::string out;
    if (!ToLatin1(text, out, problem)) return std::nullopt;
    return out;
}

std::optional<age::SecretText> SecretToLatin1(std::string_view text, std::string* problem)
{
    age::SecretText out;
    out.reserve(text.size());
    if (!ToLatin1(text, out, problem)) return std::nullopt;
    return out;
}

std::string Latin1ForDisplay(const std::string& latin1)
{
    std::string out;
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        // C0 controls, DEL and the backslash as file names are shown; C1
        // controls as \xHH.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += Printable(std::string(1, ch));
            continue;
        }
        if (c >= 0x80 && c < 0xA0) {
            AppendHex(out, c);
            continue;
        }
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const std::size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
        if (n == static_cast<std::size_t>(-1))
            AppendHex(out, c);
        else
            out.append(bytes, n);
    }
    return out;
}

std::string KeyFileName(const std::string& path) { return path == "-" ? "standard input" : veilbox::ShownName(path); }

std::string KeyFile(const std::string& path)
{
    return path == "-" ? "- (standard input)" : veilbox::QuotedName(path);
}

std::string ShownKey(const std::string& text)
{
    constexpr std::size_t kWhole = 64, kStart = 24, kEnd = 8;
    if (text.size() <= kWhole) return "\"" + Printable(text) + "\"";
    return "\"" + Printable(text.substr(0, kStart)) + "..." + Printable(text.substr(text.size() - kEnd)) + "\" (" +
           std::to_string(text.size()) + " characters)";
}

std::string KeyRefusal(const age::Status& status)
{
    if (!status.file.empty()) return status.option + " " + KeyFile(status.file) + ": " + status.message;
    if (status.key.empty()) return status.message;
    // A secret key given by mistake is not repeated on the screen.
    if (status.secretKey)
        return status.option + " was given a secret key, not a public key (a recipient)";
    return status.option + " " + ShownKey(status.key) + " " + status.message;
}

}  // namespace cli

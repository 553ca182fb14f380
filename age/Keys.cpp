#include "Keys.h"

#include "X25519.h"

namespace age {

namespace {

// The kinds of key as their texts begin. A new kind is one line in each
// table, the first prefix that matches deciding.
struct RecipientKind {
    std::string_view prefix;
    Status (*parse)(std::string_view text, RecipientPtr& out);
};
constexpr RecipientKind kRecipientKinds[] = {
    {"age1", ParseX25519Recipient},
};

struct IdentityKind {
    std::string_view prefix;
    Status (*parse)(std::string_view line, IdentityPtr& out);
};
constexpr IdentityKind kIdentityKinds[] = {
    {"AGE-SECRET-KEY-1", ParseX25519Identity},
};

// Splits text into lines (LF or CRLF) and hands each line that is neither
// blank nor a comment to take, which returns an error naming no line; the
// first error comes back with the line's 1-based number in front.
template <class Take>
Status ForEachKeyLine(std::string_view text, Take take)
{
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        Status s = take(line);
        if (!s.ok()) return Fail(s.code, "line " + std::to_string(number) + " " + s.message);
    }
    return Status::Ok();
}

Status ParseIdentityLine(std::string_view line, IdentityPtr& out)
{
    for (const IdentityKind& kind : kIdentityKinds)
        if (line.substr(0, kind.prefix.size()) == kind.prefix) return kind.parse(line, out);
    return Fail(Code::BadKey, "is not an age secret key");
}

}  // namespace

Status ParseRecipient(std::string_view text, RecipientPtr& out)
{
    for (const RecipientKind& kind : kRecipientKinds)
        if (text.substr(0, kind.prefix.size()) == kind.prefix) return kind.parse(text, out);
    return Fail(Code::BadKey, "is not a public key (age1...)");
}

Status ParseRecipientsFile(std::string_view text, std::vector<RecipientPtr>& out)
{
    std::vector<RecipientPtr> found;
    Status s = ForEachKeyLine(text, [&](std::string_view line) {
        RecipientPtr r;
        Status st = ParseRecipient(line, r);
        if (st.ok()) found.push_back(std::move(r));
        return st;
    });
    if (!s.ok()) return s;
    if (found.empty()) return Fail(Code::BadKey, "no recipient in the file");
    out.insert(out.end(), found.begin(), found.end());
    return s;
}

Status ParseIdentities(std::string_view text, std::vector<IdentityPtr>& out)
{
    std::vector<IdentityPtr> found;
    Status s = ForEachKeyLine(text, [&](std::string_view line) {
        IdentityPtr id;
        Status st = ParseIdentityLine(line, id);
        if (st.ok()) found.push_back(std::move(id));
        return st;
    });
    if (!s.ok()) return s;
    if (found.empty()) return Fail(Code::BadKey, "no identity in the file");
    out.insert(out.end(), found.begin(), found.end());
    return s;
}

}  // namespace age

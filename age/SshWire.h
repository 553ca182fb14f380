#pragma once
// What the SSH key kinds share: the wire encoding of keys (big-endian
// lengths, strings, multi-precision integers), public key lines
// ("ssh-ed25519 AAAA... comment"), and the tag a stanza names its key by.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Secret.h"
#include "Status.h"

namespace age::ssh {

// Reads the wire encoding from a buffer it does not own; every read is
// false, and reads nothing, past the end.
class WireReader {
public:
    WireReader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    bool U32(std::uint32_t& out);
    // A length-prefixed string: where its bytes are and how many.
    bool String(const std::uint8_t*& data, std::size_t& size);
    bool String(std::string_view& out);
    // A string that must hold exactly these bytes.
    bool Expect(std::string_view text);
    // The bytes not read yet.
    const std::uint8_t* Rest() const { return data_; }
    std::size_t Left() const { return left_; }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value);
void PutString(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size);
inline void PutString(std::vector<std::uint8_t>& out, std::string_view text)
{
    PutString(out, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// A public key line: the key type, the key's wire encoding (the blob, whose
// own first string is the same type) and the comment, if any. Fields are
// separated by spaces or tabs. Code::BadKey with a message that follows a
// subject.
struct PublicKeyLine {
    std::string type;
    std::vector<std::uint8_t> blob;
    std::string comment;
};
Status ParsePublicKeyLine(std::string_view text, PublicKeyLine& out);
// The type of a line that holds an SSH public key of any type (its first
// field, which the key's blob names too); empty when it holds none.
std::string KeyTypeOf(std::string_view line);
// What follows the options an authorized_keys line may begin with
// (comma-separated, double quotes around values with spaces); empty for a
// line with nothing after its first field.
std::string_view AfterOptions(std::string_view line);

// "TYPE BASE64" and " COMMENT" when there is one.
std::string EncodePublicKeyLine(std::string_view type, const std::vector<std::uint8_t>& blob,
                                const std::string& comment);

// How a stanza names the key it is for: the first 4 bytes of SHA-256 over
// the key's blob, in unpadded base64.
std::string Tag(const std::vector<std::uint8_t>& blob);

// Padded standard base64 decoded with no branch and no index that depends on
// the characters (a private key's text). False for anything but canonical
// padded base64.
bool DecodeSecretBase64(std::string_view text, SecretBytes& out);

}  // namespace age::ssh

#pragma once
// A locked OpenSSH key file with another rounds count for its bcrypt-pbkdf:
// nothing checks the count against the rest of the file, so a key that asks
// for more rounds than anyone would wait for is made from any locked key in
// a moment (it opens with the same passphrase, given time).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "age/Base64.h"

namespace testsupport {

// The key file's text with the rounds count replaced; empty when it is not
// an armored OpenSSH key locked with bcrypt.
inline std::string WithBcryptRounds(const std::string& keyFile, std::uint32_t rounds)
{
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n", end = "-----END OPENSSH PRIVATE KEY-----";
    const std::size_t stop = keyFile.find(end);
    if (keyFile.rfind(begin, 0) != 0 || stop == std::string::npos) return {};
    std::string text;
    for (const char c : keyFile.substr(begin.size(), stop - begin.size()))
        if (c != '\n') text.push_back(c);
    std::optional<std::vector<std::uint8_t>> bytes = age::base64::DecodePadded(text);
    if (!bytes) return {};
    std::vector<std::uint8_t>& b = *bytes;
    // "openssh-key-v1" and its zero, then strings (a length, then the
    // bytes): the cipher, the derivation's name, its options; the options
    // are the salt (a string) and the rounds.
    std::size_t at = sizeof "openssh-key-v1";
    auto string = [&](std::string* value) {
        if (at + 4 > b.size()) return false;
        const std::size_t size = std::size_t{b[at]} << 24 | std::size_t{b[at + 1]} << 16 | b[at + 2] << 8 | b[at + 3];
        if (at + 4 + size > b.size()) return false;
        if (value) value->assign(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at + 4 + size));
        at += 4 + size;
        return true;
    };
    std::string kdf;
    if (!string(nullptr) || !string(&kdf) || kdf != "bcrypt") return {};
    at += 4;  // the options' length
    if (!string(nullptr) || at + 4 > b.size()) return {};
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rounds >> (24 - 8 * i));
    const std::string encoded = age::base64::EncodePadded(b.data(), b.size());
    std::string out = begin;
    for (std::size_t i = 0; i < encoded.size(); i += 70) out += encoded.substr(i, 70) + "\n";
    return out + end + "\n";
}

}  // namespace testsupport

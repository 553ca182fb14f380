#pragma once
// Private key files of SSH keys: OpenSSH's own ("openssh-key-v1"), plain or
// locked with a passphrase (bcrypt-pbkdf and aes256-ctr or aes256-cbc), and
// the PKCS#8 and PEM RSA files libcrypto reads. A locked key is read as far
// as its public key; its passphrase is asked for only when a file's stanza
// names that key.
#include <string_view>
#include <vector>

#include "Keys.h"

namespace age {

// The identity files of the kinds: messages follow a subject ("the key").
Status ParseOpenSshKeyFile(std::string_view text, const IdentitySource& source, std::vector<IdentityPtr>& out);
Status ParsePemKeyFile(std::string_view text, const IdentitySource& source, std::vector<IdentityPtr>& out);

}  // namespace age

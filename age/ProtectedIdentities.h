#pragma once
// Identity files protected by a passphrase: an age file, binary or armored,
// locked with a passphrase alone, whose plain text is an identity file.
#include <string_view>
#include <vector>

#include "Keys.h"

namespace age {

// Whether text starts like an age file (its version line, or the armor's
// first line after any white space).
bool LooksLikeAgeFile(std::string_view text);

// Opens the file with the passphrase source.filePassphrase gives and reads
// the identities inside. Code::BadKey for a file locked to keys, for
// identities inside that cannot be read and for one that is itself
// protected; Code::WrongPassphrase when the passphrase does not open it; an
// error of the callback as it came. Messages follow a subject (the file).
Status ParseProtectedIdentities(std::string_view text, std::vector<IdentityPtr>& out, const IdentitySource& source);

}  // namespace age

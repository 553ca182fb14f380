/*
 * Opens an age file locked with a passphrase and hands its plain text to the identity parser. The
 * header is read first, so the passphrase is asked for only when the header can be read and calls
 * for one. Unlocking, reading to the end and parsing follow in that order.
 */
#include "ProtectedIdentities.h"

#include "Armor.h"
#include "Decryptor.h"
#include "Header.h"
#include "Io.h"
#include "Scrypt.h"

namespace age {

bool LooksLikeAgeFile(std::string_view text)
{
    const std::string_view version(kVersionLine);
    // substr cuts to what is there, so text shorter than the version line simply compares unequal.
    if (text.substr(0, version.size()) == version) return true;
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos && start <= kMaxArmorWhitespace &&
           text.substr(start, sizeof kArmorBegin - 1) == kArmorBegin;
}

Status ParseProtectedIdentities(std::string_view text, std::vector<IdentityPtr>& out, const IdentitySource& source)
{
    MemorySource in(text.data(), text.size());
    Decryptor reader(in);
    Status s = reader.ReadHeader();
    if (!s.ok()) return Fail(Code::BadKey, "is a damaged age file: " + s.message);
    // One locked to keys would need keys to open the keys: it is not read.
    if (!reader.NeedsPassphrase())
        return Fail(Code::BadKey, "is an age file locked to public keys: only one locked with a passphrase is read "
                                  "as an identity file");
    if (!source.filePassphrase)
        return Fail(Code::NoIdentity, "is protected by a passphrase that cannot be asked for here");
    SecretBytes passphrase;
    s = source.filePassphrase(passphrase);
    if (!s.ok()) return s;
    if (passphrase.empty()) return Fail(Code::WrongPassphrase, "cannot be opened with an empty passphrase");
    DecryptOptions options;
    options.identities.push_back(std::make_shared<ScryptIdentity>(std::move(passphrase)));
    s = reader.Unlock(options);
    if (s.code == Code::WrongPassphrase) return Fail(s.code, "cannot be opened with that passphrase");
    // A work factor above the limit is reported as BadKey; other codes pass through unchanged.
    if (!s.ok()) return Fail(s.code == Code::WorkFactor ? Code::BadKey : s.code, "cannot be opened: " + s.message);
    // The identities in a wiping buffer; the file is no larger than the text.
    SecretText plain;
    plain.resize(text.size());
    std::size_t size = 0;
    // A read may give only part of the text, and zero bytes mark the end. Parsing waits for that
    // end, so damage found late in the file leaves out untouched.
    for (;;) {
        std::size_t got = 0;
        s = reader.Read(reinterpret_cast<std::uint8_t*>(plain.data()) + size, plain.size() - size, got);
        if (!s.ok()) return Fail(Code::BadKey, "is a damaged age file: " + s.message);
        if (got == 0) break;
        size += got;
    }
    plain.resize(size);
    // Inside, any identity file but another protected one.
    if (LooksLikeAgeFile(View(plain))) return Fail(Code::BadKey, "holds another protected file, which is not read");
    IdentitySource inner = source;
    // Cleared in a copy, so the caller's source keeps its callback while the inner parse has none
    // with which to ask for a second passphrase.
    inner.filePassphrase = nullptr;
    s = ParseIdentities(View(plain), out, inner);
    if (!s.ok()) return Fail(s.code, "holds identities that cannot be read: " + s.message);
    return s;
}

}  // namespace age

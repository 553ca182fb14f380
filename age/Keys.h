#pragma once
// The kinds of key behind two interfaces. A Recipient wraps the 16-byte file
// key into header stanzas; an Identity looks for a stanza it can open among
// a header's and unwraps the file key from it. The writer and the reader
// know only these interfaces; each kind (X25519.h, Scrypt.h, ...) is a file
// of its own, reached from the two parsers below by the prefix of its text
// through its descriptor (KeyKinds.h).
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Header.h"
#include "Secret.h"
#include "Status.h"

namespace age {

constexpr std::size_t kFileKeySize = 16;
constexpr int kDefaultWorkFactor = 18;
constexpr int kMaxWorkFactor = 22;

class Recipient {
public:
    virtual ~Recipient() = default;
    // Appends the stanzas that carry fileKey for this recipient.
    // Code::Crypto when libcrypto fails, Code::Usage for settings out of range.
    virtual Status Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const = 0;
    // The recipients of one file must all give the same set: most give none;
    // a passphrase gives a set of its own at each call, as the file it locks
    // is authenticated by it only when no other stanza could be there.
    virtual std::vector<std::string> Labels() const { return {}; }
    // The text a user gives for it ("age1..."); empty for a passphrase.
    virtual std::string Encode() const = 0;
};

class Identity {
public:
    virtual ~Identity() = default;
    // Looks for stanzas of this identity among the header's and opens the
    // first that opens. An ok status with fileKey empty: none is for it. An
    // error ends the search: a stanza of its kind that is malformed
    // (Code::Header), a passphrase that does not open it
    // (Code::WrongPassphrase), a work factor above the limit.
    // Not const: an identity may ask for something once and keep it.
    virtual Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey) = 0;
    // The same under a cancel: an identity whose unwrap can take long (a
    // locked SSH key derives its key in as many rounds as its file says)
    // asks cancelled between steps and ends with Code::Cancelled when it
    // says so. The others take no long step and ignore it.
    virtual Status Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey, const CancelCheck& cancelled)
    {
        (void)cancelled;
        return Unwrap(stanzas, fileKey);
    }
    // The recipients whose files it opens; Code::Usage for a passphrase,
    // which has none.
    virtual Status Recipients(std::vector<std::shared_ptr<const Recipient>>& out) = 0;
    // True for a passphrase: the reader says so when a file for public keys
    // is given one.
    virtual bool IsPassphrase() const { return false; }
};

using RecipientPtr = std::shared_ptr<const Recipient>;
using IdentityPtr = std::shared_ptr<Identity>;

// The most X25519 recipients one file can have: their stanzas fill a header
// of kMaxHeaderSize bytes.
std::size_t MaxRecipients();
// That limit in words, for messages: "1 MiB, the most accepted, which holds
// N recipients".
std::string HeaderLimitText();

// Whether these recipients can share one file: all must give the same set
// of labels. Code::Usage otherwise, saying why: a post-quantum recipient
// beside a classic one (whose stanza a quantum computer could open), or a
// passphrase beside anything.
Status CheckRecipientsCanShare(const std::vector<RecipientPtr>& recipients);

// One recipient as a user writes it, of the kind its prefix names.
// Code::BadKey with a message that follows a subject ("is not an age1
// recipient"), so the caller can name the option or the line.
Status ParseRecipient(std::string_view text, RecipientPtr& out);

// A recipients file: one recipient a line, "#" comments and blank lines
// skipped, LF or CRLF. SSH keys as authorized_keys holds them, options
// first or not; an SSH key of a kind that is not supported, or that is
// refused (an RSA key under 2041 bits), is skipped, with a line in warnings
// naming its line. Code::BadKey naming the line for anything else, and for
// a file with no recipient; nothing is added then.
Status ParseRecipientsFile(std::string_view text, std::vector<RecipientPtr>& out,
                           std::vector<std::string>* warnings = nullptr);

// What reading an identity file may need besides its text.
struct IdentitySource {
    // The file as the user named it, for the messages of a key that is
    // opened later.
    std::string name;
    // Asked for the passphrase of a key that is locked with one, only when a
    // file's stanza is for that key; an error it returns ends the search.
    // Unset: such a key is read, but cannot open anything.
    std::function<Status(SecretBytes& passphrase)> passphrase;
    // Asked for the passphrase of an identity file that is an age file
    // locked with one, when the file is read. Unset: such a file is refused.
    std::function<Status(SecretBytes& passphrase)> filePassphrase = nullptr;
};

// An identity file, of the kind its start names: an age file locked with a
// passphrase whose plain text is an identity file (a protected identity
// file; its messages say "is ..." of the file), a private key file (an
// OpenSSH, PKCS#8 or PEM RSA key) whole, or else one identity a line, "#"
// comments and blank lines skipped, LF or CRLF. Code::BadKey naming the
// line, or the key, for anything else; nothing is added then.
Status ParseIdentities(std::string_view text, std::vector<IdentityPtr>& out, const IdentitySource& source = {});

}  // namespace age

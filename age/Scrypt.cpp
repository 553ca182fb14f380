/*
 * Seals a file key under a passphrase and opens it again, both through StanzaKey, so the two sides
 * agree on how the scrypt salt is built. Wrap draws a fresh salt and writes it with the work
 * factor into the stanza. Unwrap takes both from the stanza and checks its fields before it spends
 * time on the hash.
 */
#include "Scrypt.h"

#include <atomic>
#include <cstring>

#include "Base64.h"
#include "Crypto.h"

namespace age {

namespace {

constexpr char kLabel[] = "age-encryption.org/v1/scrypt";
constexpr char kType[] = "scrypt";
constexpr std::size_t kSaltSize = 16;

// scrypt over the passphrase, salted with the label and the stanza's salt.
bool StanzaKey(const SecretBytes& passphrase, const std::uint8_t salt[kSaltSize], int workFactor,
               std::uint8_t key[32])
{
    // The label's terminating zero is left out: 28 label bytes and 16 salt bytes make 44.
    std::uint8_t labelled[sizeof kLabel - 1 + kSaltSize];
    std::memcpy(labelled, kLabel, sizeof kLabel - 1);
    std::memcpy(labelled + sizeof kLabel - 1, salt, kSaltSize);
    return crypto::Scrypt(passphrase, labelled, sizeof labelled, workFactor, key);
}

}  // namespace

Status ScryptRecipient::Wrap(const SecretBytes& fileKey, std::vector<Stanza>& out) const
{
    if (workFactor_ < 1 || workFactor_ > kMaxWorkFactor) return Fail(Code::Usage, "scrypt work factor out of range");
    std::uint8_t salt[kSaltSize];
    if (!crypto::RandomBytes(salt, sizeof salt)) return Fail(Code::Crypto, "no random salt");
    SecretBytes key(32);
    if (!StanzaKey(passphrase_, salt, workFactor_, key.data())) return Fail(Code::Crypto, "scrypt failed");
    Stanza st;
    st.args = {kType, base64::EncodeRaw(salt, kSaltSize), std::to_string(workFactor_)};
    if (!crypto::SealFileKey(key.data(), fileKey, st.body)) return Fail(Code::Crypto, "cannot encrypt the file key");
    out.push_back(std::move(st));
    return Status::Ok();
}

std::vector<std::string> ScryptRecipient::Labels() const
{
    // Unique within the process, which is all a comparison between the
    // recipients of one file needs.
    static std::atomic<unsigned long long> next{0};
    // The counter is atomic, so calls from several threads get different numbers. Two calls on one
    // object give, say, scrypt-alone-0 and scrypt-alone-1, which do not match each other.
    return {"scrypt-alone-" + std::to_string(next++)};
}

Status ScryptIdentity::Recipients(std::vector<RecipientPtr>&)
{
    return Fail(Code::Usage, "a passphrase has no public key");
}

Status ScryptIdentity::Unwrap(const std::vector<Stanza>& stanzas, SecretBytes& fileKey)
{
    fileKey.clear();
    for (const Stanza& stanza : stanzas) {
        // The first scrypt stanza decides: past this line each path returns, so a second one is
        // not tried.
        if (stanza.args.empty() || stanza.args[0] != kType) continue;
        if (stanza.args.size() != 3) return Fail(Code::Header, "damaged header: scrypt stanza with wrong arguments");
        const auto salt = base64::DecodeRaw(stanza.args[1]);
        if (!salt || salt->size() != kSaltSize) return Fail(Code::Header, "damaged header: malformed scrypt salt");
        // Any run of digits without a leading zero is well formed; more than
        // two digits is certainly above any limit.
        const std::string& wf = stanza.args[2];
        bool digits = !wf.empty() && wf[0] >= '1' && wf[0] <= '9';
        for (const char c : wf) digits = digits && c >= '0' && c <= '9';
        if (!digits) return Fail(Code::Header, "damaged header: malformed scrypt work factor");
        // The length test comes first, so that stoi sees at most two digits and cannot overflow.
        // With a limit of 20, 100 is refused by its length and 21 by its value. The message cuts a
        // number of more than six digits to its first six.
        if (wf.size() > 2 || std::stoi(wf) > maxWorkFactor_)
            return Fail(Code::WorkFactor, "scrypt work factor " + (wf.size() > 6 ? wf.substr(0, 6) + "..." : wf) +
                                              " is above the limit of " + std::to_string(maxWorkFactor_));
        if (stanza.body.size() != kFileKeySize + crypto::kTagSize)
            return Fail(Code::Header, "damaged header: scrypt stanza body of the wrong size");
        SecretBytes key(32);
        if (!StanzaKey(passphrase_, salt->data(), std::stoi(wf), key.data()))
            return Fail(Code::Crypto, "scrypt failed");
        // An altered salt or body fails the same check as a wrong passphrase, so it gets the same
        // code.
        if (!crypto::OpenFileKey(key.data(), stanza.body, fileKey))
            return Fail(Code::WrongPassphrase, "wrong passphrase");
        return Status::Ok();
    }
    return Status::Ok();
}

}  // namespace age

#pragma once
// Reads an age file from a source: the header first (binary or armored, told
// apart by the first bytes), then the file key from an identity or a
// passphrase, then the plain text chunk by chunk. A chunk is released only
// after its tag is verified; the end of the input is accepted only after a
// valid final chunk, and nothing may follow it.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Armor.h"
#include "Header.h"
#include "Io.h"
#include "Keys.h"
#include "Secret.h"
#include "Status.h"

namespace age {

class ChunkCipher;

struct DecryptOptions {
    std::vector<X25519Identity> identities;
    std::optional<SecretBytes> passphrase;
    int maxWorkFactor = kMaxWorkFactor;
};

class Decryptor {
public:
    explicit Decryptor(Source& source);
    ~Decryptor();
    Decryptor(const Decryptor&) = delete;
    Decryptor& operator=(const Decryptor&) = delete;

    // Parses the header. Code::NotAge when the input is not an age file.
    Status ReadHeader();
    bool Armored() const { return armored_; }
    // True when the header holds an scrypt stanza: the file opens with a
    // passphrase, not with identities.
    bool NeedsPassphrase() const;

    // Finds the file key and checks the header MAC. Code::NoIdentity when no
    // identity (or no passphrase for a passphrase file) is given or matches,
    // Code::WrongPassphrase, Code::WorkFactor, Code::Header when damaged.
    Status Unlock(const DecryptOptions& options);

    // Up to size bytes of verified plain text; got == 0 with an ok status
    // means the whole file was read and verified. Bytes of chunks verified
    // before a failure are returned first; the failure comes with the next
    // call and every call after it.
    Status Read(std::uint8_t* data, std::size_t size, std::size_t& got);

private:
    Status NextChunk();
    Status Failed(Status s);

    enum class State { Fresh, HeaderRead, Unlocked, Done, Failed };
    State state_ = State::Fresh;
    Status failure_;
    Source& source_;
    std::unique_ptr<Reader> raw_;
    std::unique_ptr<ArmorSource> armor_;
    std::unique_ptr<Reader> reader_;  // over raw_ or the armor
    bool armored_ = false;
    Header header_;
    std::unique_ptr<ChunkCipher> cipher_;
    SecretBytes plain_;  // the verified chunk being handed out
    std::size_t plainSize_ = 0;
    std::size_t plainPos_ = 0;
};

}  // namespace age

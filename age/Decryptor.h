#pragma once
// Reads an age file from a source: the header first (binary or armored, told
// apart by the first bytes), then the file key from an identity or a
// passphrase, then the plain text chunk by chunk. A chunk is released only
// after its tag is verified; the end of the input is accepted only after a
// valid final chunk, and nothing may follow it. The payload is read in
// batches of about 512 KiB, each read ending on a 4 KiB boundary of a
// binary file, and opened in place.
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
    // Tried in turn; a passphrase is one of them (ScryptIdentity).
    std::vector<IdentityPtr> identities;
    // Asked by identities that work long; Unlock fails with Code::Cancelled
    // when it stops one.
    CancelCheck cancelled;
};

class Decryptor {
public:
    explicit Decryptor(Source& source);
    ~Decryptor();
    Decryptor(const Decryptor&) = delete;
    Decryptor& operator=(const Decryptor&) = delete;

    // Parses the header. Code::NotAge when the input is not an age file;
    // Code::Header when it is damaged, an scrypt stanza beside others
    // included.
    Status ReadHeader();
    bool Armored() const { return armored_; }
    // True when the header is an scrypt stanza: the file opens with a
    // passphrase, not with identities.
    bool NeedsPassphrase() const;

    // Finds the file key and checks the header MAC. Code::NoIdentity when no
    // identity (or no passphrase for a passphrase file) is given or matches;
    // an identity's error as it gave it (Code::WrongPassphrase,
    // Code::WorkFactor, Code::Header when damaged).
    Status Unlock(const DecryptOptions& options);

    // Up to size bytes of verified plain text; got == 0 with an ok status
    // means the whole file was read and verified. Bytes of chunks verified
    // before a failure are returned first; the failure comes with the next
    // call and every call after it.
    Status Read(std::uint8_t* data, std::size_t size, std::size_t& got);
    // The same without a copy: points data at the next verified plain text
    // inside the decryptor: whole chunks, a batch of them (512 KiB) and the
    // short last one at most. It stays as it is
    // until the second call after this one returns, so that it can be written
    // while the next batch is read. Not to be mixed with Read.
    Status ReadBatch(const std::uint8_t*& data, std::size_t& size);

private:
    Status NextBatch(bool alternate, std::size_t& size);
    Status OpenChunk(const std::uint8_t* in, std::size_t avail, std::uint8_t* out, std::size_t& opened);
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
    // Sealed chunks are read into the batch kChunkSize bytes in, and each is
    // opened to where the one before it ends, from the batch's start: the
    // plain text trails its input and never overtakes it.
    // Two batches for ReadBatch, used in turn; Read needs one.
    SecretBytes batches_[2];
    int current_ = 0;
    std::size_t inBegin_ = 0;  // sealed bytes read, not yet opened, past kChunkSize
    std::size_t inEnd_ = 0;
    bool inputEnded_ = false;
    std::size_t plainSize_ = 0;  // verified plain text at the batch's start
    std::size_t plainPos_ = 0;   // how much of it Read handed out
};

}  // namespace age

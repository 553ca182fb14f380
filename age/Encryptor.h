#pragma once
// Writes an age file to a sink: the header, then the payload as plain text
// arrives in pieces of any size. The plain text and its sealed chunks share
// one buffer of about 640 KiB: a caller that reads the plain text itself reads
// it straight into that buffer (Room, Commit), the chunks are sealed there
// and go to the sink in one write per batch, each ending on a 4 KiB boundary
// of the output but the last. For a deferred sink there are two such
// buffers, so that one batch is sealed while the other is written.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Armor.h"
#include "Io.h"
#include "Keys.h"
#include "Secret.h"
#include "Status.h"

namespace age {

class ChunkCipher;

struct EncryptOptions {
    // At least one; all must give the same labels (a passphrase stands
    // alone).
    std::vector<RecipientPtr> recipients;
    bool armor = false;
};

class Encryptor {
public:
    explicit Encryptor(Sink& sink);
    ~Encryptor();
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // Makes the file key, wraps it and writes the header and payload nonce.
    // Code::HeaderSize, with nothing written, for more recipients than
    // MaxRecipients().
    Status Begin(const EncryptOptions& options);
    // Copies size bytes of plain text in (through Room and Commit).
    Status Write(const std::uint8_t* data, std::size_t size);
    // Where the next plain text goes, size bytes at most (a multiple of the
    // chunk size while whole chunks arrive): null unless open. Valid until
    // the next call of any other member.
    std::uint8_t* Room(std::size_t& size);
    // Takes the first size bytes written at Room; seals and writes every
    // chunk known not to be the last.
    Status Commit(std::size_t size);
    // Seals the last chunk and writes everything left (and the armor's end).
    // The file is complete only when this returns ok.
    Status Finish();

private:
    Status SealHeld(bool final);
    Status Emit(const std::uint8_t* data, std::size_t size);
    Status Failed(Status s);

    enum class State { Fresh, Open, Done, Failed };
    State state_ = State::Fresh;
    Status failure_;
    Sink& sink_;
    std::unique_ptr<ArmorSink> armor_;
    std::unique_ptr<ChunkCipher> cipher_;
    // [0, kCarry): the sealed bytes past the last 4 KiB boundary written,
    // ending at kCarry; then the sealed chunks of a batch; then, far enough
    // on that sealing never overtakes it, the plain text of the batch.
    // The second buffer only for a deferred sink, once a batch was written.
    SecretBytes buffers_[2];
    int current_ = 0;
    bool alternate_ = false;
    std::size_t held_ = 0;   // plain bytes at the plain text's start, not sealed
    std::size_t carry_ = 0;  // sealed bytes waiting before kCarry
    std::uint64_t emitted_ = 0;
};

// The writer as a sink: a stream made elsewhere (a tar archive) is
// encrypted as it is written.
class EncryptorSink : public Sink {
public:
    explicit EncryptorSink(Encryptor& e) : e_(e) {}
    Status Write(const std::uint8_t* data, std::size_t size) override { return e_.Write(data, size); }

private:
    Encryptor& e_;
};

}  // namespace age

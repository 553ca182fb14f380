#pragma once
// Writes an age file to a sink: the header, then the payload as plain text
// arrives in pieces of any size. Nothing is buffered beyond one chunk of
// plain text and about 1 MiB of output.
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
    // Either recipients or a passphrase, not both (a passphrase file must
    // carry its scrypt stanza alone).
    std::vector<X25519Recipient> recipients;
    std::optional<SecretBytes> passphrase;
    int workFactor = kDefaultWorkFactor;  // 1..22; tests lower it for speed
    bool armor = false;
};

class Encryptor {
public:
    explicit Encryptor(Sink& sink);
    ~Encryptor();
    Encryptor(const Encryptor&) = delete;
    Encryptor& operator=(const Encryptor&) = delete;

    // Makes the file key, wraps it and writes the header and payload nonce.
    Status Begin(const EncryptOptions& options);
    Status Write(const std::uint8_t* data, std::size_t size);
    // Seals the last chunk and writes everything left (and the armor's end).
    // The file is complete only when this returns ok.
    Status Finish();

private:
    Status SealChunk(const std::uint8_t* data, std::size_t size, bool last);
    Status Emit(const std::uint8_t* data, std::size_t size);
    Status FlushOut();
    Status Failed(Status s);

    enum class State { Fresh, Open, Done, Failed };
    State state_ = State::Fresh;
    Status failure_;
    Sink& sink_;
    std::unique_ptr<ArmorSink> armor_;
    std::unique_ptr<ChunkCipher> cipher_;
    SecretBytes plain_;  // the chunk being filled
    std::size_t plainSize_ = 0;
    std::vector<std::uint8_t> out_;  // sealed bytes not yet written
    std::size_t outSize_ = 0;
};

}  // namespace age

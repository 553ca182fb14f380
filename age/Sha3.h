#pragma once
// SHA3-256, SHA3-512, SHAKE-128 and SHAKE-256 from libcrypto, for the
// post-quantum keys. A SHAKE output is read in one call: OpenSSL 3.0 cannot
// squeeze in steps (a second read returns wrong bytes and no error), so a
// caller that may need more asks again for a longer output from the start.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace age::sha3 {

enum class Kind { Sha3_256, Sha3_512, Shake128, Shake256 };

struct Part {
    const std::uint8_t* data;
    std::size_t size;
};

// One context, reused for many hashes; freeing it wipes its state.
class Keccak {
public:
    Keccak();
    ~Keccak();
    Keccak(const Keccak&) = delete;
    Keccak& operator=(const Keccak&) = delete;

    // The parts one after the other; size is the digest size for SHA3 and
    // any length for SHAKE. False when libcrypto fails.
    bool Hash(Kind kind, std::initializer_list<Part> parts, std::uint8_t* out, std::size_t size);

private:
    EVP_MD_CTX* ctx_;
};

// The same with a context of its own.
bool Hash(Kind kind, std::initializer_list<Part> parts, std::uint8_t* out, std::size_t size);

}  // namespace age::sha3

#include "Sha3.h"

namespace age::sha3 {

namespace {

// Fetched once: an implicit fetch on every hash costs more than the hash
// of a short input.
const EVP_MD* Md(Kind kind)
{
    static EVP_MD* const kMds[4] = {
        EVP_MD_fetch(nullptr, "SHA3-256", nullptr),
        EVP_MD_fetch(nullptr, "SHA3-512", nullptr),
        EVP_MD_fetch(nullptr, "SHAKE-128", nullptr),
        EVP_MD_fetch(nullptr, "SHAKE-256", nullptr),
    };
    return kMds[static_cast<int>(kind)];
}

bool IsXof(Kind kind) { return kind == Kind::Shake128 || kind == Kind::Shake256; }

}  // namespace

Keccak::Keccak() : ctx_(EVP_MD_CTX_new()) {}

Keccak::~Keccak() { EVP_MD_CTX_free(ctx_); }

bool Keccak::Hash(Kind kind, std::initializer_list<Part> parts, std::uint8_t* out, std::size_t size)
{
    const EVP_MD* md = Md(kind);
    if (ctx_ == nullptr || md == nullptr || EVP_DigestInit_ex2(ctx_, md, nullptr) != 1) return false;
    for (const Part& p : parts)
        if (p.size > 0 && EVP_DigestUpdate(ctx_, p.data, p.size) != 1) return false;
    if (IsXof(kind)) return EVP_DigestFinalXOF(ctx_, out, size) == 1;
    unsigned int got = 0;
    return static_cast<std::size_t>(EVP_MD_get_size(md)) == size && EVP_DigestFinal_ex(ctx_, out, &got) == 1 &&
           got == size;
}

bool Hash(Kind kind, std::initializer_list<Part> parts, std::uint8_t* out, std::size_t size)
{
    Keccak k;
    return k.Hash(kind, parts, out, size);
}

}  // namespace age::sha3

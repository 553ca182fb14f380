#pragma once
// Blowfish (64-bit blocks, 16 rounds, S-boxes made from the key) as bcrypt
// uses it: the plain key schedule and the salted one of bcrypt, and
// encryption of single blocks. The S-boxes depend on the key, so a lookup
// that indexed them would show the key through the cache; every lookup here
// reads the whole box instead. The lookup is a parameter only so that a
// benchmark can weigh that cost against plain indexing.
#include <cstddef>
#include <cstdint>

namespace age::blowfish {

// The initial P-array (18 words) and S-boxes (4 x 256), in that order: the
// fraction digits of pi.
extern const std::uint32_t kPiWords[18 + 4 * 256];

struct State {
    std::uint32_t p[18];
    std::uint32_t s[4][256];
};

// The entry at index of a 256-entry box, read without a branch or an
// address that depends on index: every entry is read and all but one are
// masked off. Written so that GCC vectorises the loop.
struct ScanLookup {
    std::uint32_t operator()(const std::uint32_t* box, std::uint32_t index) const
    {
        std::uint32_t found = 0;
        for (std::uint32_t i = 0; i < 256; ++i) found |= box[i] & (0u - static_cast<std::uint32_t>(i == index));
        return found;
    }
};

// The state before any key: pi's digits.
void Init(State& state);

template <class Lookup>
inline std::uint32_t Round(const State& st, std::uint32_t x, Lookup& lookup)
{
    return ((lookup(st.s[0], x >> 24) + lookup(st.s[1], (x >> 16) & 0xFF)) ^ lookup(st.s[2], (x >> 8) & 0xFF)) +
           lookup(st.s[3], x & 0xFF);
}

// Encrypts the block (left, right) in place.
template <class Lookup = ScanLookup>
inline void Encrypt(const State& st, std::uint32_t& left, std::uint32_t& right, Lookup lookup = {})
{
    std::uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2) {
        l ^= st.p[i];
        r ^= Round(st, l, lookup);
        r ^= st.p[i + 1];
        l ^= Round(st, r, lookup);
    }
    left = r ^ st.p[17];
    right = l ^ st.p[16];
}

// The next 4 bytes of data as a big-endian word, going round to its start;
// at is where it goes on (a position, never secret).
inline std::uint32_t StreamWord(const std::uint8_t* data, std::size_t size, std::size_t& at)
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        word = (word << 8) | data[at];
        at = at + 1 == size ? 0 : at + 1;
    }
    return word;
}

// The key schedule: the key is folded into the P-array, then the P-array
// and the S-boxes are replaced, in order, by the encryptions of a block that
// starts at zero and, with a salt, takes in the salt's next 8 bytes before
// each encryption. Without a salt (saltSize 0) on the initial state this is
// Blowfish's own key schedule; with one, bcrypt's. key and salt go round
// when shorter than needed; keySize > 0.
template <class Lookup = ScanLookup>
void ExpandKey(State& st, const std::uint8_t* key, std::size_t keySize, const std::uint8_t* salt = nullptr,
               std::size_t saltSize = 0, Lookup lookup = {})
{
    std::size_t at = 0;
    for (std::uint32_t& p : st.p) p ^= StreamWord(key, keySize, at);
    at = 0;
    std::uint32_t l = 0, r = 0;
    auto next = [&](std::uint32_t* to) {
        if (saltSize > 0) {
            l ^= StreamWord(salt, saltSize, at);
            r ^= StreamWord(salt, saltSize, at);
        }
        Encrypt(st, l, r, lookup);
        to[0] = l;
        to[1] = r;
    };
    for (int i = 0; i < 18; i += 2) next(st.p + i);
    for (auto& box : st.s)
        for (int i = 0; i < 256; i += 2) next(box + i);
}

// The constant-time functions compiled once, for callers outside the
// key-file code (the tests).
void EncryptBlock(const State& state, std::uint32_t& left, std::uint32_t& right);
void Expand(State& state, const std::uint8_t* key, std::size_t keySize, const std::uint8_t* salt = nullptr,
            std::size_t saltSize = 0);

}  // namespace age::blowfish

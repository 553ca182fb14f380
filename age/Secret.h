#pragma once
// Byte buffers for keys, passphrases and plain text: their memory is wiped
// with OPENSSL_cleanse before it goes back to the heap, including the old
// block when a vector grows.
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace age {

template <class T>
struct CleansingAllocator {
    using value_type = T;

    CleansingAllocator() noexcept = default;
    template <class U>
    CleansingAllocator(const CleansingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }

    template <class U>
    bool operator==(const CleansingAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const CleansingAllocator<U>&) const noexcept { return false; }
};

using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;

inline SecretBytes SecretFrom(std::string_view text) { return SecretBytes(text.begin(), text.end()); }

// Secret text: a passphrase, a key file's text, a secret key written out.
// Not a std::string: that keeps a short text inside the object itself, where
// no allocator wipes it, and a copy of it can end up in any heap block.
using SecretText = std::vector<char, CleansingAllocator<char>>;

inline std::string_view View(const SecretText& text) { return std::string_view(text.data(), text.size()); }
inline SecretText SecretTextFrom(std::string_view text) { return SecretText(text.begin(), text.end()); }
inline void Append(SecretText& text, std::string_view more) { text.insert(text.end(), more.begin(), more.end()); }

// Wipes a buffer that is not a SecretBytes (a stack array, a std::string the
// caller had to use) before it goes out of scope.
inline void Wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace age

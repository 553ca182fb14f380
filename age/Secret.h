#pragma once
// Byte buffers for keys, passphrases and plain text: their memory is wiped
// with OPENSSL_cleanse before it goes back to the heap, including the old
// block when a vector grows.
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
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

inline SecretBytes SecretFrom(const std::string& text) { return SecretBytes(text.begin(), text.end()); }

// Wipes a buffer that is not a SecretBytes (a stack array, a std::string the
// caller had to use) before it goes out of scope.
inline void Wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace age

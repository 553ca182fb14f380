#include "Random.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

namespace platform {
namespace {

std::mt19937& Generator()
{
    static std::mt19937 gen(0);
    return gen;
}

}  // namespace

void Randomize()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local {};
    localtime_r(&t, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const auto sinceMidnight =
        (static_cast<std::uint32_t>(local.tm_hour) * 3600u + static_cast<std::uint32_t>(local.tm_min) * 60u +
         static_cast<std::uint32_t>(local.tm_sec)) * 1000u + static_cast<std::uint32_t>(ms);
    RandSeed(sinceMidnight);
}

void RandSeed(std::uint32_t seed) { Generator().seed(seed); }

std::uint32_t Random(std::uint32_t range)
{
    // Rejection sampling keeps every value equally likely.
    std::uniform_int_distribution<std::uint32_t> dist(0, range - 1);
    return dist(Generator());
}

bool SystemRandomBytes(void* out, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(bytes, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint32_t> SystemRandom(std::uint32_t range)
{
    // Draws at or above the largest multiple of range would make the low
    // values likelier: they are drawn again.
    const std::uint64_t span = std::uint64_t{1} << 32;
    const std::uint64_t limit = span - span % range;
    for (;;) {
        std::uint32_t draw = 0;
        if (!SystemRandomBytes(&draw, sizeof draw)) return std::nullopt;
        const std::uint32_t value = draw % range;
        const bool usable = draw < limit;
        // The draw decides a secret: no copy of it stays on the stack.
        ::explicit_bzero(&draw, sizeof draw);
        if (usable) return value;
    }
}

}  // namespace platform

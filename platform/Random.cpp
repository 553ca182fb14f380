#include "Random.h"

#include <chrono>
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

}  // namespace platform

#pragma once
// The runtime's pseudo-random generator: one process-wide stream that is
// reseeded from the time of day; and the system's random source, for
// secrets.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// Reseeds the generator from the clock's time of day in milliseconds since
// midnight.
void Randomize();
// Reseeds with a given value (tests use it to repeat a stream).
void RandSeed(std::uint32_t seed);
// A value drawn uniformly from 0 to range - 1; range must be above 0.
std::uint32_t Random(std::uint32_t range);

// Bytes from the system's random source (getrandom(2): the kernel's pool
// that /dev/urandom reads), for secrets; unlike Random above, nobody can
// repeat them. False when the source cannot give them.
bool SystemRandomBytes(void* out, std::size_t size);
// A value drawn uniformly from 0 to range - 1 (range above 0) from that
// source; nothing when it fails.
std::optional<std::uint32_t> SystemRandom(std::uint32_t range);

}  // namespace platform

#pragma once
// The runtime's pseudo-random generator: one process-wide stream that is
// reseeded from the time of day.
#include <cstdint>

namespace platform {

// Reseeds the generator from the clock's time of day in milliseconds since
// midnight.
void Randomize();
// Reseeds with a given value (tests use it to repeat a stream).
void RandSeed(std::uint32_t seed);
// A value drawn uniformly from 0 to range - 1; range must be above 0.
std::uint32_t Random(std::uint32_t range);

}  // namespace platform

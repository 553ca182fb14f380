#pragma once
// What a layer step tells of its reading. The run's progress implements it
// (and may end the step by throwing when the run is cancelled); the layered
// format knows nothing of runs.
#include <cstdint>

namespace layered {

class TProgress {
public:
    // Bytes of a body read, reported.
    virtual void Advance(std::uint64_t count) = 0;
    // Bytes read with no report of their own (a layer's header).
    virtual void Count(std::uint64_t count) = 0;

protected:
    ~TProgress() = default;
};

}  // namespace layered

// A stop written into a run's result, and the cause of a failure.
#include "engine/detail/Stop.h"

#include <new>

#include "platform/InOutError.h"

namespace veilbox::detail {

void Apply(const Stop& stop, RunResult& result)
{
    const bool keepProblem = stop.problem == BackupProblem::Unknown && stop.problemFile.empty();
    BackupProblem problem = result.problem;
    std::string problemFile = std::move(result.problemFile);
    // Replaces the whole Ending part, the problem and its file included, so both had to be taken
    // out beforehand; what RunResult adds to Ending is left as it was.
    static_cast<Ending&>(result) = stop;
    if (keepProblem) {
        result.problem = problem;
        result.problemFile = std::move(problemFile);
    }
    result.error = stop.cause.error;
}

Cause CauseOf(const std::exception& e)
{
    Cause cause;
    // The what() of a bad_alloc is whatever the standard library puts there, so running out of
    // memory gets a fixed text.
    cause.text = dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what();
    if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
        cause.error = io->ErrorCode;
        cause.file = io->FileName;
    }
    return cause;
}

}  // namespace veilbox::detail

// A stop written into a run's result, and the cause of a failure.
#include "engine/detail/Stop.h"

#include <new>

#include "platform/InOutError.h"

namespace veilbox::detail {

void Apply(const Stop& stop, RunResult& result)
{
    result.outcome = stop.outcome;
    result.file = stop.file;
    result.role = stop.role;
    result.cause = stop.cause;
    result.error = stop.cause.error;
    if (!stop.other.empty()) result.other = stop.other;
    if (!stop.leftover.file.empty()) result.leftover = stop.leftover;
    if (stop.kind != platform::EntryKind::Missing) result.kind = stop.kind;
    if (stop.links) result.links = stop.links;
    if (stop.recipients) result.recipients = stop.recipients;
    if (stop.problem != BackupProblem::Unknown || !stop.problemFile.empty()) {
        result.problem = stop.problem;
        result.problemFile = stop.problemFile;
    }
}

Cause CauseOf(const std::exception& e)
{
    Cause cause;
    cause.text = dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what();
    if (const auto* io = dynamic_cast<const EInOutError*>(&e)) {
        cause.error = io->ErrorCode;
        cause.file = io->FileName;
    }
    return cause;
}

}  // namespace veilbox::detail

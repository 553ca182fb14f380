#pragma once
// How a step ends a run early: a value. Below the writers, the file layer
// throws EInOutError and a cancel throws ECancelled; Guard is the one place
// where those become a Stop, and above it nothing throws (the sniff takes a
// file it cannot read as denied, and the end of an encode, whose output
// stands, turns a failure into a notice). Not part of the component's
// interface.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "engine/Run.h"
#include "engine/detail/RunProgress.h"
#include "platform/FileIO.h"

namespace veilbox::detail {

// The outcome that ends a run, the name it is about, and the details some
// outcomes carry: the part of a run's result that a stop sets.
using Stop = Ending;

// Nothing when the step went through.
using Stopped = std::optional<Stop>;

inline Stop StopAt(Outcome outcome, const std::string& file, Role role = Role::Input)
{
    Stop stop;
    stop.outcome = outcome;
    stop.file = file;
    stop.role = role;
    return stop;
}

// The result of a run that stop ended: the stop as it is, the error
// number from its cause, and a backup missed earlier in the run still told
// when the stop tells none.
void Apply(const Stop& stop, RunResult& result);

Cause CauseOf(const std::exception& e);

// Runs work (which returns Stopped) and turns what it throws into a stop
// about file: a cancel into Cancelled, a failure into failureOutcome(cause).
template <typename Work, typename FailureOutcome>
Stopped Guard(const std::string& file, FailureOutcome failureOutcome, Work work)
{
    try {
        return work();
    } catch (const ECancelled&) {
        return StopAt(Outcome::Cancelled, file);
    } catch (const std::exception& e) {
        Stop stop = StopAt(Outcome::IoFailed, file);
        stop.cause = CauseOf(e);
        stop.outcome = failureOutcome(stop.cause);
        return stop;
    }
}

}  // namespace veilbox::detail

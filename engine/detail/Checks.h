#pragma once
// The refusals a run makes before any work, and the input as the run first
// sees it. Not part of the component's interface.
#include <memory>
#include <optional>
#include <string>

#include "engine/Run.h"
#include "engine/detail/Stop.h"
#include "platform/FileIO.h"

namespace veilbox::detail {

// What a run saw when it started, to hold the files to at the end.
struct TRunPlan {
    // The file at the output's name that the user agreed to replace; none
    // when the name was free.
    std::optional<platform::TFile::Identity> output;
    platform::THeldEntry heldOutput;  // keeps that identity from passing to another file
    // The input as the run opened it.
    platform::TFile::Stamp input;
};

// The input as it was opened and sniffed: held by a plan's request, so
// that the plan, Check and Run open it once between them.
struct TOpenedInput {
    platform::TFile file;
    platform::TFile::Stamp stamp;  // the file as it was sniffed
    std::optional<ProbeResult> sniffed;
};

// The input, opened once: its head is sniffed from this open file and the
// run reads it from there (for reading only by a run that keeps it). The
// file a plan opened is taken over.
class TInput {
public:
    explicit TInput(const RunRequest& request)
        : r_(request), held_(request.opened ? request.opened : std::make_shared<TOpenedInput>())
    {
    }

    // What the input is; opened and sniffed again only when its name no
    // longer names the file opened (or named none).
    const ProbeResult& Sniff();
    // Whether the input sniffed is an age file locked with a passphrase:
    // its header is read from the open file, which is left at its start.
    bool TakesPassphrase();
    // The input sniffed, open at its start, for the run to read.
    platform::TFile Take();
    // What was opened, for a plan to hand on to its run.
    const std::shared_ptr<TOpenedInput>& Held() const { return held_; }

private:
    const RunRequest& r_;
    std::shared_ptr<TOpenedInput> held_;
};

// Whether a run of the request writes or reads an age file (or a
// descriptor): such a run has no scratch files.
bool Scratchless(const RunRequest& r, TInput& input);

// A run that never deletes or overwrites its input reads it only: it takes
// a read-only file, or one with several names, as it is.
inline bool KeepsInput(const RunRequest& r) { return r.outputFd >= 0; }

// The scratch names are fixed: one run at a time in a directory. The lock
// goes with the process, so a killed run never leaves it held.
Stopped Lock(const RunRequest& r, platform::TDirectoryLock& lock);

// Refuses, before any file is touched, names that would let a run wrap,
// replace or delete a file that is not its own, and notes in plan the
// output file that the user agreed to replace.
Stopped Allowed(const RunRequest& r, bool scratchless, TRunPlan& plan);

// Whether the action can take the input as the probe sees it. What the
// probe learnt of a locked input goes into learnt.
Stopped InputReady(const RunRequest& r, TInput& input, RunResult& learnt);

}  // namespace veilbox::detail

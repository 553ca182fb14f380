#pragma once
// Progress and cancel of one run of the pipeline, shared by the layer steps
// and the pipeline; not part of the component's interface.
#include <cstdint>

#include "MxCripto.h"

#include <optional>
#include <string>

#include "FileIO.h"

// Thrown out of a layer step when the run is cancelled.
struct ECancelled {};

// Thrown when the output cannot take its name; the text says why.
struct EOutputRefused {
    std::string text;
};

// What a run saw when it started, to hold the files to at the end.
struct TRunPlan {
    // The file at the output's name that the user agreed to replace; none
    // when the name was free.
    std::optional<platform::TFile::Identity> output;
    platform::THeldEntry heldOutput;  // keeps that identity from passing to another file
    // The input as the run opened it.
    platform::TFile::Stamp input;
};

class TRunProgress {
public:
    TRunProgress(const TMxCrypto::ProgressHandler& handler, std::uint64_t total) : handler_(handler), total_(total) {}

    // Reports done 0.
    void Start() { Report(); }
    // Counts bytes read by a layer step and reports them.
    void Advance(std::uint64_t count)
    {
        Count(count);
        Report();
    }
    // Counts bytes without a report of their own (a layer's header).
    void Count(std::uint64_t count) { done_ = done_ + count > total_ ? total_ : done_ + count; }
    // Reports done == total: everything is written, nothing has its name yet.
    void Finish()
    {
        done_ = total_;
        Report();
    }

    // A cancel asked for by RequestCancel, not yet consumed by a run.
    static bool CancelRequested() noexcept;
    // Consumes it: a run calls this when it ends.
    static void ClearCancel() noexcept;

private:
    // Calls the handler; throws ECancelled when it or RequestCancel says so.
    void Report();

    const TMxCrypto::ProgressHandler& handler_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
};

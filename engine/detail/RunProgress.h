#pragma once
// Progress and cancel of one run, shared by the layer steps and the
// pipeline; not part of the component's interface.
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/Run.h"
#include "engine/layered/Progress.h"

// Thrown out of a layer step when the run is cancelled.
struct ECancelled {};

class TRunProgress final : public layered::TProgress {
public:
    // token: the run's own cancel token, may be null. A cancel for the runs
    // under way counts only when it comes after this object was made.
    TRunProgress(const veilbox::ProgressHandler& handler, const std::atomic<bool>* token);

    // Sets the total and reports done 0.
    void Start(std::uint64_t total)
    {
        total_ = total;
        Report();
    }
    // Counts bytes read by a layer step and reports them.
    void Advance(std::uint64_t count) override
    {
        Count(count);
        Report();
    }
    // Counts bytes without a report of their own (a layer's header).
    void Count(std::uint64_t count) override { done_ = done_ + count > total_ ? total_ : done_ + count; }
    // Reports done == total: everything is written, nothing has its name yet.
    void Finish()
    {
        done_ = total_;
        Report();
    }

    // Whether this run was asked to stop: by its token or by a cancel of the
    // runs under way.
    bool CancelRequested() const noexcept;

private:
    // Calls the handler; throws ECancelled when it or a cancel says so.
    void Report();

    const veilbox::ProgressHandler& handler_;
    const std::atomic<bool>* token_;
    unsigned startEpoch_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
};

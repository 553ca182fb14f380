// Progress and cancel of one run.
#include "engine/detail/RunProgress.h"

#include <atomic>

namespace {

// Counts the cancels asked for the runs under way, possibly from a signal
// handler. A run remembers the count when it starts and stops when it grows,
// so a request made while no run is under way reaches none.
std::atomic<unsigned> gCancelEpoch{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "a cancel must be async-signal-safe");

}  // namespace

void veilbox::CancelRunsUnderWay() noexcept { gCancelEpoch.fetch_add(1, std::memory_order_relaxed); }

TRunProgress::TRunProgress(const veilbox::ProgressHandler& handler, const std::atomic<bool>* token)
    : handler_(handler), token_(token), startEpoch_(gCancelEpoch.load(std::memory_order_relaxed))
{
}

bool TRunProgress::CancelRequested() const noexcept
{
    return (token_ && token_->load(std::memory_order_relaxed)) ||
           gCancelEpoch.load(std::memory_order_relaxed) != startEpoch_;
}

void TRunProgress::Report()
{
    if (CancelRequested()) throw ECancelled{};
    if (handler_ && !handler_(done_, total_)) throw ECancelled{};
}

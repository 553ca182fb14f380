// Progress and cancel of one run.
#include "Run.h"

#include <atomic>

namespace {

// Set by RequestCancel, possibly from a signal handler.
std::atomic<bool> gCancelRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "RequestCancel must be async-signal-safe");

}  // namespace

void TMxCrypto::RequestCancel() noexcept { gCancelRequested.store(true, std::memory_order_relaxed); }

bool TRunProgress::CancelRequested() noexcept { return gCancelRequested.load(std::memory_order_relaxed); }

void TRunProgress::ClearCancel() noexcept { gCancelRequested.store(false, std::memory_order_relaxed); }

void TRunProgress::Report()
{
    if (CancelRequested()) throw ECancelled{};
    if (handler_ && !handler_(done_, total_)) throw ECancelled{};
}

#pragma once
// System calls that a signal may interrupt before they did anything are
// simply made again.
#include <cerrno>

namespace platform {

// Calls call() until it returns something other than -1 with errno EINTR.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call())
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace platform

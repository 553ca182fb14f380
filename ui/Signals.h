#pragma once
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the program cleanly: the handler cancels the
// engine's run under way at once (async-signal-safe) and wakes the UI thread
// through a socket pair; the UI thread then calls onSignal with the signal's
// number, which lets the run clean up before the program quits.
#include <functional>

namespace ui {

// Installs the handlers once; later calls only replace onSignal. Returns
// false when the socket pair or a handler cannot be set up.
bool InstallQuitSignals(std::function<void(int signal)> onSignal);

// Ends the process by signal, as the signal's default action would have:
// for a signal that cancelled a run, once everything is cleaned up, so that
// whoever started the program learns that it was stopped.
[[noreturn]] void EndBySignal(int signal);

}  // namespace ui

// SIGINT, SIGTERM, SIGHUP and SIGQUIT: cancel the file under way, then end the
// program as the signal would have. During a password prompt the terminal's
// echo is put back first.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "Internal.h"
#include "platform/Wait.h"

namespace cli {
namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t gSignal = 0;
// Every run of the program reads it: a signal before a run starts cancels
// that run too, and no file starts after one.
std::atomic<bool> gCancel{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
volatile sig_atomic_t gPromptFd = -1;
struct termios gPromptSaved {};

void OnSignal(int signal)
{
    const int tty = gPromptFd;
    if (tty >= 0) {
        // Nothing is under way but the prompt: restore the terminal and end
        // now (the signal is blocked in here and arrives on return).
        ::tcsetattr(tty, TCSAFLUSH, &gPromptSaved);
        const char newline = '\n';
        (void)!::write(tty, &newline, 1);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigemptyset(&dfl.sa_mask);
        ::sigaction(signal, &dfl, nullptr);
        ::raise(signal);
        return;
    }
    if (gSignal == 0) gSignal = signal;
    gCancel.store(true, std::memory_order_relaxed);
    // A wait for a pipe, a terminal or a key file ends now, or at once if
    // it is only about to start.
    platform::WakeWaits();
}

// Ctrl-Z: the shell gets its terminal back as it was; on fg, echo goes off
// again if the prompt is still waiting.
void OnStop(int signal)
{
    const int savedErrno = errno;
    const int tty = gPromptFd;
    if (tty >= 0) ::tcsetattr(tty, TCSAFLUSH, &gPromptSaved);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    struct sigaction mine {};
    ::sigaction(signal, &dfl, &mine);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);  // stops here until continued
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::sigaction(signal, &mine, nullptr);
    if (tty >= 0 && gPromptFd == tty) {
        struct termios quiet = gPromptSaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    errno = savedErrno;
}

}  // namespace

void SetPromptTerminal(int fd, const struct termios& saved)
{
    gPromptSaved = saved;
    gPromptFd = fd;
}

void ClearPromptTerminal() { gPromptFd = -1; }

void InstallSignalHandlers()
{
    platform::PrepareWakeUps();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    for (int s : kSignals) ::sigaddset(&action.sa_mask, s);
    // Restarted calls: the engine's file work should not see EINTR; the run
    // learns of the signal through its cancel token, and a wait through the
    // wake-up pipe.
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    ::sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    struct sigaction old {};
    if (::sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) ::sigaction(SIGTSTP, &stop, nullptr);
}

int ReceivedSignal() { return gSignal; }

const std::atomic<bool>* CancelToken() { return &gCancel; }

int ExitBySignal(int signal)
{
    std::fflush(nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    return 128 + signal;
}

}  // namespace cli

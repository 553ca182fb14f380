// SIGINT, SIGTERM and SIGHUP: cancel the file under way, then end the
// program as the signal would have. During a password prompt the terminal's
// echo is put back first.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "Internal.h"
#include "MxCripto.h"

namespace cli {
namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t gSignal = 0;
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
    TMxCrypto::RequestCancel();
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
    struct sigaction action {};
    action.sa_handler = OnSignal;
    ::sigemptyset(&action.sa_mask);
    for (int s : kSignals) ::sigaddset(&action.sa_mask, s);
    // Restarted calls: the engine's file work should not see EINTR; the run
    // learns of the signal through the cancel request.
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &action, nullptr);
    }
}

int ReceivedSignal() { return gSignal; }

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

#include "Signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/MxCripto.h"

namespace ui {
namespace {

int gWakeFds[2] = {-1, -1};  // [0]: written by the handler, [1]: read by the UI thread

std::function<void(int)>& OnSignal()
{
    static std::function<void(int)> onSignal;
    return onSignal;
}

extern "C" void HandleQuitSignal(int signal)
{
    const int saved = errno;
    TMxCrypto::RequestCancel();
    // The byte is the signal's number (all of them are below 128).
    const char byte = static_cast<char>(signal);
    // Non-blocking: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(gWakeFds[0], &byte, 1);
    errno = saved;
}

}  // namespace

bool InstallQuitSignals(std::function<void(int signal)> onSignal)
{
    OnSignal() = std::move(onSignal);
    if (gWakeFds[0] >= 0) return true;

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gWakeFds) != 0) return false;
    auto* notifier = new QSocketNotifier(gWakeFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        // Signals that came together are answered once, for the first.
        char buffer[64];
        int signal = 0;
        for (ssize_t n; (n = ::read(gWakeFds[1], buffer, sizeof buffer)) > 0;)
            if (signal == 0) signal = buffer[0];
        if (signal != 0 && OnSignal()) OnSignal()(signal);
    });

    struct sigaction action = {};
    action.sa_handler = HandleQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

void EndBySignal(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    // Not reached for these signals; a status that still says so.
    ::_exit(128 + signal);
}

}  // namespace ui

#include "Signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MxCripto.h"

namespace ui {
namespace {

int gWakeFds[2] = {-1, -1};  // [0]: written by the handler, [1]: read by the UI thread

std::function<void()>& OnSignal()
{
    static std::function<void()> onSignal;
    return onSignal;
}

extern "C" void HandleQuitSignal(int)
{
    const int saved = errno;
    TMxCrypto::RequestCancel();
    const char byte = 1;
    // Non-blocking: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(gWakeFds[0], &byte, 1);
    errno = saved;
}

}  // namespace

bool InstallQuitSignals(std::function<void()> onSignal)
{
    OnSignal() = std::move(onSignal);
    if (gWakeFds[0] >= 0) return true;

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gWakeFds) != 0) return false;
    auto* notifier = new QSocketNotifier(gWakeFds[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[64];
        while (::read(gWakeFds[1], buffer, sizeof buffer) > 0) {
        }
        if (OnSignal()) OnSignal()();
    });

    struct sigaction action = {};
    action.sa_handler = HandleQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool ok = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

}  // namespace ui

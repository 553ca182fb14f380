/*
 * Prepares descriptors 0 to 2, core dumps and SIGXFSZ for the process, and remembers which of the
 * three it found closed. ClosedAtStart answers false until HardenProcess has run.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {
namespace {

bool gClosedAtStart[3] = {false, false, false};

}  // namespace

void HardenProcess()
{
    // Ascending order matters: once the lower descriptors are filled, fd is the lowest one free.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1) continue;
        gClosedAtStart[fd] = true;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open takes the lowest free descriptor, which is fd itself.
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

bool ClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && gClosedAtStart[fd]; }

}  // namespace platform

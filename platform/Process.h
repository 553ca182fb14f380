#pragma once
// What both programs do first thing in main, before any file is opened.
namespace platform {

// Opens /dev/null onto any of descriptors 0 to 2 that is closed, so that no
// file opened later takes one of them and receives what is meant for the
// terminal; makes the process non-dumpable, so that a crash or a quit
// signal leaves no core file holding passwords; and ignores SIGXFSZ, so that
// a file-size limit fails a write ("File too large") that the run cleans up
// after, instead of ending the program with its scratch files left.
void HardenProcess();

// Whether descriptor fd (0 to 2) was closed when the program started, so
// that HardenProcess put /dev/null there: such a descriptor leads nowhere
// and must not stand for standard input or output.
bool ClosedAtStart(int fd);

}  // namespace platform

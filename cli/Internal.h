#pragma once
// Shared between the pieces of veilbox-cli, not part of what the tests call.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <termios.h>

#include "Cli.h"
#include "engine/Plan.h"

namespace cli {

// The terminal a password prompt has switched echo off on, so that a
// signal arriving during the prompt can put it back before the program
// ends. Set with the saved state before echo goes off, cleared after it is
// back on.
void SetPromptTerminal(int fd, const struct termios& saved);
void ClearPromptTerminal();

// Installs the handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not ignored
// when the program started): each sets the runs' cancel token, records the
// signal and ends every wait of platform/Wait.h, under way or to come;
// during a password prompt it restores the terminal and ends the program at
// once.
void InstallSignalHandlers();
// The signal recorded, 0 if none.
int ReceivedSignal();
// The runs' cancel token: set by those signals.
const std::atomic<bool>* CancelToken();
// Restores the default action of the signal recorded and raises it, so the
// program ends as the signal would have ended it. Returns only if it did
// not (then with an exit status for it).
int ExitBySignal(int signal);

// Whether fd is a regular file that other users (its group, or anyone) can
// read.
bool OthersCanRead(int fd);
// Warns on standard error when they can; what names the file ("the password
// file \"pw\"").
void WarnIfOthersCanRead(int fd, const std::string& what);

// The engine's kind of run for a command that runs one (encode, decode,
// upgrade).
veilbox::Action ActionOf(Command command);

// The scrypt work factor of passphrase encodes: the format's default in the
// program that is shipped. Defined beside main(), not in the library, so
// that only a test build of the program can lower it.
int StrongWorkFactor();

// Called at each progress report of a run, bar or no bar: nothing in the
// program that is shipped; the test build hands the report to a preloaded
// library, so that a test can act at an exact report.
void ProgressSeen(std::uint64_t done, std::uint64_t total);

// A key file as messages name it: its name in quotes, or "- (standard
// input)"; KeyFileName without the quotes, for a prompt and the messages of
// a locked key.
std::string KeyFileName(const std::string& path);
std::string KeyFile(const std::string& path);
// A key given on the command line as messages show it: whole when short
// (an X25519 recipient), else its start and end in quotes and its length
// (a post-quantum recipient runs to some 2,000 characters).
std::string ShownKey(const std::string& text);
// The words of a key, key file or set of keys that was refused, from its
// status and the names it carries: the option that gave it, the key or the
// file ("-r \"age1...\" is not ...", "-i \"keys.txt\": line 3 ..."), and a
// secret key given for a public one never repeated.
std::string KeyRefusal(const age::Status& status);

}  // namespace cli

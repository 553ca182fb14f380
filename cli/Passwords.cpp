// Where the two passwords come from: the environment, a password file, or
// the terminal with echo off. Never from an argument.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Cli.h"
#include "Internal.h"
#include "MxCripto.h"
#include "Wait.h"

namespace cli {
namespace {

// Far more than two short lines; a bigger file is not a password file.
constexpr std::size_t kPasswordFileLimit = 4096;

std::string WithoutCarriageReturn(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Reads the two lines of a password file or descriptor, once, stopping after
// the second line so that nothing beyond it is taken from a shared pipe.
std::optional<Passwords> ReadTwoLines(int fd, const std::string& source, std::string* error, bool oneIsEnough = false)
{
    std::string text;
    int lines = 0;
    char c;
    while (lines < 2) {
        // Waits, also on a descriptor left non-blocking by whoever opened
        // it, until a signal ends the wait.
        const ssize_t n = platform::ReadWhenReady(fd, &c, 1);
        if (n < 0) {
            *error = "cannot read " + source + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        text += c;
        if (c == '\n') ++lines;
        if (text.size() > kPasswordFileLimit) {
            *error = source + " is too long to hold two passwords";
            return std::nullopt;
        }
    }
    const std::size_t first = text.find('\n');
    if (oneIsEnough && !text.empty() && (first == std::string::npos || first + 1 == text.size())) {
        Passwords p;
        p.first = WithoutCarriageReturn(text.substr(0, first));
        return p;
    }
    if (first == std::string::npos || first + 1 == text.size()) {
        *error = source + " needs two lines: the first and the second password";
        return std::nullopt;
    }
    const std::size_t second = text.find('\n', first + 1);
    Passwords p;
    p.first = WithoutCarriageReturn(text.substr(0, first));
    p.second = WithoutCarriageReturn(text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                       : second - first - 1));
    return p;
}

std::optional<Passwords> FromFile(const std::string& path, std::string* error, bool oneIsEnough = false)
{
    const std::string source = "the password file \"" + path + "\"";
    // A regular file, or a pipe such as <(pass show x); a named pipe is
    // read once its writer has written, as any reader reads it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot open " + source + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        *error = source + " is neither a regular file nor a pipe";
        return std::nullopt;
    }
    // Non-blocking, so that a named pipe opens at once and its writer is
    // waited for where a signal can end the wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot open " + source + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))) {
        ::close(fd);
        *error = source + " is neither a regular file nor a pipe";
        return std::nullopt;
    }
    // Others may have read it already; the run goes on, as ssh does with a
    // key file.
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH))) {
        const std::string warning = "veilbox-cli: warning: the password file \"" + Printable(path) +
                                    "\" is readable by other users (chmod 600 it)\n";
        (void)!::write(STDERR_FILENO, warning.data(), warning.size());
    }
    std::optional<Passwords> p = ReadTwoLines(fd, source, error, oneIsEnough);
    ::close(fd);
    return p;
}

std::optional<Passwords> FromDescriptor(int fd, std::string* error, bool oneIsEnough = false)
{
    const std::string source = "descriptor " + std::to_string(fd) + " (--password-fd)";
    struct stat st {};
    // A descriptor that was not open at the start may have been taken by
    // the program's own wake-up pipe since, which nobody writes to.
    if (platform::IsWakeUpDescriptor(fd) || ::fstat(fd, &st) != 0) {
        *error = "cannot read " + source + ": " + std::strerror(platform::IsWakeUpDescriptor(fd) ? EBADF : errno);
        return std::nullopt;
    }
    // The descriptor is the caller's: it is read, never closed.
    return ReadTwoLines(fd, source, error, oneIsEnough);
}

void WriteAll(int fd, const std::string& text) { platform::WriteWhenReady(fd, text.data(), text.size()); }

// Asks one line on the terminal with echo off; the terminal's state is put
// back on every path (a signal handler does it when a signal ends the
// program during the prompt).
std::optional<std::string> AskHidden(int tty, const std::string& prompt, std::string* error)
{
    struct termios saved {};
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        SetPromptTerminal(tty, saved);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    WriteAll(tty, prompt);
    std::string line;
    bool ended = false;
    char c;
    bool interrupted = false;
    for (;;) {
        const ssize_t n = platform::ReadWhenReady(tty, &c, 1);
        interrupted = n < 0 && errno == ECANCELED;
        if (n <= 0) break;
        if (c == '\n') {
            ended = true;
            break;
        }
        line += c;
    }
    if (isTerminal) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
        ClearPromptTerminal();
    }
    if (interrupted) {
        *error = "stopped by a signal";
        return std::nullopt;
    }
    if (!ended && line.empty()) {
        *error = "no password was typed";
        return std::nullopt;
    }
    return WithoutCarriageReturn(line);
}

std::optional<Passwords> FromTerminal(bool confirm, std::string* error)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *error =
            "no password source: set VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2, use --password-file or "
            "--password-fd, or run on a terminal";
        return std::nullopt;
    }
    Passwords p;
    std::string* targets[] = {&p.first, &p.second};
    const char* names[] = {"First", "Second"};
    for (int i = 0; i < 2; ++i) {
        std::optional<std::string> typed = AskHidden(tty, std::string(names[i]) + " password: ", error);
        if (!typed) {
            ::close(tty);
            return std::nullopt;
        }
        if (confirm) {
            std::optional<std::string> again =
                AskHidden(tty, std::string(names[i]) + " password again: ", error);
            if (!again) {
                ::close(tty);
                return std::nullopt;
            }
            if (*again != *typed) {
                ::close(tty);
                *error = std::string("the two entries of the ") + (i == 0 ? "first" : "second") +
                         " password do not match";
                return std::nullopt;
            }
        }
        *targets[i] = *typed;
    }
    ::close(tty);
    return p;
}

}  // namespace

std::optional<std::string> ObtainPassphrase(const Options& options, bool confirm, std::string* error)
{
    const char* env1 = std::getenv("VEILBOX_PASSWORD1");
    const char* env2 = std::getenv("VEILBOX_PASSWORD2");
    std::string passphrase;
    std::string source;
    if (env1 || env2) {
        passphrase = std::string(env1 ? env1 : "") + (env2 ? env2 : "");
        source = "VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2";
    } else if (options.passwordFile || options.passwordFd) {
        const std::optional<Passwords> p = options.passwordFile ? FromFile(*options.passwordFile, error, true)
                                                                : FromDescriptor(*options.passwordFd, error, true);
        if (!p) return std::nullopt;
        passphrase = p->first + p->second;
        source = options.passwordFile ? "the password file \"" + *options.passwordFile + "\""
                                      : "descriptor " + std::to_string(*options.passwordFd);
    } else {
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) {
            *error =
                "no passphrase source: set VEILBOX_PASSWORD1 (and VEILBOX_PASSWORD2), use --password-file or "
                "--password-fd, give -i for a file locked to a key, or run on a terminal";
            return std::nullopt;
        }
        std::optional<std::string> typed = AskHidden(tty, "Passphrase: ", error);
        if (typed && confirm) {
            const std::optional<std::string> again = AskHidden(tty, "Passphrase again: ", error);
            if (!again) {
                typed.reset();
            } else if (*again != *typed) {
                *error = "the two entries of the passphrase do not match";
                typed.reset();
            }
        }
        ::close(tty);
        if (!typed) return std::nullopt;
        passphrase = *typed;
        source = "the passphrase typed";
    }
    if (passphrase.empty()) {
        *error = source + ": the passphrase is empty";
        return std::nullopt;
    }
    return passphrase;
}

std::optional<Passwords> ObtainPasswords(const Options& options, bool confirm, std::string* error)
{
    const char* env1 = std::getenv("VEILBOX_PASSWORD1");
    const char* env2 = std::getenv("VEILBOX_PASSWORD2");
    std::optional<Passwords> p;
    std::string names[2];
    if (env1 && env2) {
        p = Passwords{env1, env2};
        names[0] = "VEILBOX_PASSWORD1";
        names[1] = "VEILBOX_PASSWORD2";
    } else if (env1 || env2) {
        *error = "set both VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2, or neither";
        return std::nullopt;
    } else if (options.passwordFile) {
        p = FromFile(*options.passwordFile, error);
        names[0] = "line 1 of the password file \"" + *options.passwordFile + "\"";
        names[1] = "line 2 of the password file \"" + *options.passwordFile + "\"";
    } else if (options.passwordFd) {
        p = FromDescriptor(*options.passwordFd, error);
        names[0] = "line 1 of descriptor " + std::to_string(*options.passwordFd);
        names[1] = "line 2 of descriptor " + std::to_string(*options.passwordFd);
    } else {
        p = FromTerminal(confirm, error);
        names[0] = "the first password typed";
        names[1] = "the second password typed";
    }
    if (!p) return std::nullopt;
    // The format stores one byte a character: a character Latin-1 cannot
    // hold is refused rather than replaced, so two different passwords
    // never give one key.
    std::string* values[] = {&p->first, &p->second};
    for (int i = 0; i < 2; ++i) {
        // An empty password gives a key of the offset alone.
        if (values[i]->empty()) {
            *error = names[i] + ": a password may not be empty";
            return std::nullopt;
        }
        std::string problem;
        std::optional<std::string> bytes = LocaleToLatin1(*values[i], &problem);
        if (!bytes) {
            *error = names[i] + ": " + problem;
            return std::nullopt;
        }
        // The engine would cut a longer password to its first 6
        // characters; a script should learn that rather than lock under a
        // shorter key.
        if (bytes->size() > TMxCrypto::MaxKeyLength) {
            *error = names[i] + ": a password has at most 6 characters";
            return std::nullopt;
        }
        *values[i] = std::move(*bytes);
    }
    return p;
}

}  // namespace cli

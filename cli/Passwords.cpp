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

namespace cli {
namespace {

// Far more than two short lines; a bigger file is not a password file.
constexpr std::size_t kPasswordFileLimit = 4096;

std::string WithoutCarriageReturn(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<Passwords> FromFile(const std::string& path, std::string* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot open the password file \"" + path + "\": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "the password file \"" + path + "\" is not a regular file";
        return std::nullopt;
    }
    // Others may have read it already; the run goes on, as ssh does with a
    // key file.
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        const std::string warning = "veilbox-cli: warning: the password file \"" + Printable(path) +
                                    "\" is readable by other users (chmod 600 it)\n";
        (void)!::write(STDERR_FILENO, warning.data(), warning.size());
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read the password file \"" + path + "\": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kPasswordFileLimit) {
            ::close(fd);
            *error = "the password file \"" + path + "\" is too long to be one";
            return std::nullopt;
        }
    }
    ::close(fd);
    const std::size_t first = text.find('\n');
    if (first == std::string::npos || first + 1 == text.size()) {
        *error = "the password file \"" + path + "\" needs two lines: the first and the second password";
        return std::nullopt;
    }
    const std::size_t second = text.find('\n', first + 1);
    Passwords p;
    p.first = WithoutCarriageReturn(text.substr(0, first));
    p.second = WithoutCarriageReturn(text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                       : second - first - 1));
    return p;
}

void WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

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
    for (;;) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) continue;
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
            "no password source: set VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2, use --password-file, or run "
            "on a terminal";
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

std::optional<Passwords> ObtainPasswords(const Options& options, bool confirm, std::string* error)
{
    const char* env1 = std::getenv("VEILBOX_PASSWORD1");
    const char* env2 = std::getenv("VEILBOX_PASSWORD2");
    std::optional<Passwords> p;
    if (env1 && env2) {
        p = Passwords{env1, env2};
    } else if (env1 || env2) {
        *error = "set both VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2, or neither";
        return std::nullopt;
    } else if (options.passwordFile) {
        p = FromFile(*options.passwordFile, error);
    } else {
        p = FromTerminal(confirm, error);
    }
    if (!p) return std::nullopt;
    // An empty password gives a key of the offset alone.
    if (p->first.empty() || p->second.empty()) {
        *error = "a password may not be empty";
        return std::nullopt;
    }
    // The engine would cut a longer password to its first 6 characters; a
    // script should learn that rather than lock under a shorter key.
    if (p->first.size() > TMxCrypto::MaxKeyLength || p->second.size() > TMxCrypto::MaxKeyLength) {
        *error = "a password has at most 6 characters";
        return std::nullopt;
    }
    return p;
}

}  // namespace cli

// Where the two passwords and the passphrase of age files come from: the
// environment, a password file, a descriptor, or the terminal with echo off.
// Never from an argument. Everything read is held in wiping buffers, so that
// no copy is left in freed memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Cli.h"
#include "Internal.h"
#include "engine/MxCripto.h"
#include "engine/Run.h"
#include "platform/Wait.h"
#include "Words.h"
#include "engine/Strength.h"
#include "platform/Random.h"

namespace cli {

bool OthersCanRead(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH));
}

void WarnIfOthersCanRead(int fd, const std::string& what)
{
    // Others may have read it already; the run goes on, as ssh does with a
    // key file.
    if (!OthersCanRead(fd)) return;
    const std::string warning = "veilbox-cli: warning: " + what + " is readable by other users (chmod 600 it)\n";
    (void)!::write(STDERR_FILENO, warning.data(), warning.size());
}

namespace {

using age::SecretText;

// Far more than two short lines; a bigger file is not a password file.
constexpr std::size_t kPasswordFileLimit = 4096;

void DropCarriageReturn(SecretText& line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Line number (0 or 1) of text, without its end of line.
SecretText Line(const SecretText& text, int number)
{
    auto from = text.begin();
    for (int i = 0; i < number && from != text.end(); ++i) {
        from = std::find(from, text.end(), '\n');
        if (from != text.end()) ++from;
    }
    SecretText line(from, std::find(from, text.end(), '\n'));
    DropCarriageReturn(line);
    return line;
}

// Reads up to `wanted` lines from a file or descriptor, once, stopping after
// the last of them so that nothing beyond it is taken from a shared pipe.
std::optional<SecretText> ReadLines(int fd, int wanted, const std::string& source, const char* tooLong,
                                    std::string* error)
{
    SecretText text;
    text.reserve(256);
    int lines = 0;
    char c;
    while (lines < wanted) {
        // Waits, also on a descriptor left non-blocking by whoever opened
        // it, until a signal ends the wait.
        const ssize_t n = platform::ReadWhenReady(fd, &c, 1);
        if (n < 0) {
            *error = "cannot read " + source + ": " + std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        text.push_back(c);
        if (c == '\n') ++lines;
        if (text.size() > kPasswordFileLimit) {
            *error = source + " is too long to hold " + tooLong;
            return std::nullopt;
        }
    }
    return text;
}

// The two passwords of a password file or descriptor, read once. For a
// passphrase (oneIsEnough) a single line is the first part.
std::optional<Passwords> ReadTwoLines(int fd, const std::string& source, std::string* error, bool oneIsEnough = false)
{
    const std::optional<SecretText> text = ReadLines(fd, 2, source, "two passwords", error);
    if (!text) return std::nullopt;
    const auto first = std::find(text->begin(), text->end(), '\n');
    const bool oneLine = first == text->end() || first + 1 == text->end();
    if (oneLine && (!oneIsEnough || text->empty())) {
        *error = source + " needs two lines: the first and the second password";
        return std::nullopt;
    }
    Passwords p;
    p.first = Line(*text, 0);
    if (!oneLine) p.second = Line(*text, 1);
    return p;
}

std::optional<Passwords> FromFile(const std::string& path, std::string* error, bool oneIsEnough = false)
{
    const std::string source = "the password file " + veilbox::QuotedName(path);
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
    WarnIfOthersCanRead(fd, "the password file " + veilbox::QuotedName(path));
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

void WriteAll(int fd, std::string_view text) { platform::WriteWhenReady(fd, text.data(), text.size()); }

// A new passphrase gives one warning line on standard error when an
// attacker with the file would guess it soon; it is used all the same.
void WarnIfWeak(const SecretText& passphrase)
{
    const veilbox::PassphraseStrength strength = veilbox::EstimateStrength(age::View(passphrase));
    if (!strength.weak) return;
    WriteAll(STDERR_FILENO, "veilbox-cli: " + veilbox::DescribeWeakPassphrase(strength) + "\n");
}

// Asks one line on the terminal with echo off; the terminal's state is put
// back on every path (a signal handler does it when a signal ends the
// program during the prompt).
std::optional<SecretText> AskHidden(int tty, const std::string& prompt, std::string* error)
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
    SecretText line;
    line.reserve(256);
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
        line.push_back(c);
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
    DropCarriageReturn(line);
    return line;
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
    SecretText* targets[] = {&p.first, &p.second};
    const char* names[] = {"First", "Second"};
    for (int i = 0; i < 2; ++i) {
        std::optional<SecretText> typed = AskHidden(tty, std::string(names[i]) + " password: ", error);
        if (!typed) {
            ::close(tty);
            return std::nullopt;
        }
        if (confirm) {
            const std::optional<SecretText> again =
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
        *targets[i] = std::move(*typed);
    }
    ::close(tty);
    return p;
}

// The first line of --passphrase-fd, read at the first need and kept for
// the rest of the call: one descriptor serves every passphrase a call asks
// for (the age file's, a locked key's, a protected identity file's), as a
// descriptor can be read only once. Wiped when the program ends.
std::optional<SecretText> PassphraseFdLine(int fd, const std::string& source, std::string* error)
{
    static std::optional<SecretText> line;
    static int from = -1;
    if (line && from == fd) return line;
    struct stat st {};
    if (platform::IsWakeUpDescriptor(fd) || ::fstat(fd, &st) != 0) {
        *error = "cannot read " + source + ": " + std::strerror(platform::IsWakeUpDescriptor(fd) ? EBADF : errno);
        return std::nullopt;
    }
    // The descriptor is the caller's: read, not closed.
    const std::optional<SecretText> text = ReadLines(fd, 1, source, "a passphrase", error);
    if (!text) return std::nullopt;
    line = Line(*text, 0);
    from = fd;
    return line;
}

}  // namespace

std::optional<SecretText> GeneratePassphrase()
{
    constexpr int kWords = 10;
    SecretText passphrase;
    passphrase.reserve(kWords * 9);
    for (int i = 0; i < kWords; ++i) {
        const std::optional<std::uint32_t> pick = platform::SystemRandom(kPassphraseWordCount);
        if (!pick) return std::nullopt;
        if (i > 0) passphrase.push_back('-');
        age::Append(passphrase, kPassphraseWords[*pick]);
    }
    return passphrase;
}

std::optional<age::SecretBytes> ObtainKeyPassphrase(const Options& options, const std::string& prompt,
                                                    std::string* error)
{
    SecretText passphrase;
    std::string source;
    if (options.passphraseFd) {
        source = "descriptor " + std::to_string(*options.passphraseFd) + " (--passphrase-fd)";
        std::optional<SecretText> line = PassphraseFdLine(*options.passphraseFd, source, error);
        if (!line) return std::nullopt;
        passphrase = std::move(*line);
        source = "the line of " + source;
    } else {
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) {
            *error = "no source for its passphrase: use --passphrase-fd, or run on a terminal";
            return std::nullopt;
        }
        std::optional<SecretText> typed = AskHidden(tty, prompt + " ", error);
        ::close(tty);
        if (!typed) return std::nullopt;
        passphrase = std::move(*typed);
        source = "the passphrase typed";
    }
    if (passphrase.empty()) {
        *error = source + " is empty";
        return std::nullopt;
    }
    return age::SecretBytes(passphrase.begin(), passphrase.end());
}

std::optional<age::SecretBytes> ObtainPassphrase(const Options& options, bool confirm, std::string* error,
                                                 PassphraseUse use)
{
    const bool upgrade = use == PassphraseUse::NewForUpgrade;
    const char* whole = std::getenv("VEILBOX_PASSPHRASE");
    // An upgrade reads the two passwords' sources for the layered file only.
    const char* env1 = upgrade ? nullptr : std::getenv("VEILBOX_PASSWORD1");
    const char* env2 = upgrade ? nullptr : std::getenv("VEILBOX_PASSWORD2");
    SecretText passphrase;
    std::string source;
    if (whole) {
        passphrase = age::SecretTextFrom(whole);
        source = "VEILBOX_PASSPHRASE";
    } else if (options.passphraseFd) {
        source = "descriptor " + std::to_string(*options.passphraseFd) + " (--passphrase-fd)";
        std::optional<SecretText> line = PassphraseFdLine(*options.passphraseFd, source, error);
        if (!line) return std::nullopt;
        passphrase = std::move(*line);
    } else if (env1 || env2) {
        passphrase = age::SecretTextFrom(env1 ? env1 : "");
        age::Append(passphrase, env2 ? env2 : "");
        source = "VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2";
    } else if (!upgrade && (options.passwordFile || options.passwordFd)) {
        std::optional<Passwords> p = options.passwordFile ? FromFile(*options.passwordFile, error, true)
                                                          : FromDescriptor(*options.passwordFd, error, true);
        if (!p) return std::nullopt;
        passphrase = std::move(p->first);
        age::Append(passphrase, age::View(p->second));
        source = options.passwordFile ? "the password file " + veilbox::QuotedName(*options.passwordFile)
                                      : "descriptor " + std::to_string(*options.passwordFd);
    } else {
        const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (tty < 0) {
            *error = upgrade ? "no source for the age file's new passphrase (the passwords are the locked file's "
                               "and never become it): set VEILBOX_PASSPHRASE, use --passphrase-fd, run on a "
                               "terminal, or lock it to a key with -r, -R or -i"
                             : "no passphrase source: set VEILBOX_PASSPHRASE, use --passphrase-fd, set "
                               "VEILBOX_PASSWORD1 (and VEILBOX_PASSWORD2), use --password-file or --password-fd, "
                               "give -i for a file locked to a key, or run on a terminal";
            return std::nullopt;
        }
        const std::string prompt = upgrade ? "New passphrase" : "Passphrase";
        std::optional<SecretText> typed = AskHidden(tty, prompt + ": ", error);
        if (typed && typed->empty() && confirm) {
            // An empty new passphrase asks for one made here: shown once, on
            // the terminal only, and not asked again.
            typed = GeneratePassphrase();
            if (!typed) {
                *error = "the system's random source failed: no passphrase could be generated";
            } else {
                SecretText shown = age::SecretTextFrom("using generated passphrase \"");
                age::Append(shown, age::View(*typed));
                age::Append(shown, "\"\n");
                WriteAll(tty, age::View(shown));
            }
        } else if (typed && confirm) {
            const std::optional<SecretText> again = AskHidden(tty, prompt + " again: ", error);
            if (!again) {
                typed.reset();
            } else if (*again != *typed) {
                *error = std::string("the two entries of the ") + (upgrade ? "new " : "") + "passphrase do not match";
                typed.reset();
            }
        }
        ::close(tty);
        if (!typed) return std::nullopt;
        passphrase = std::move(*typed);
        source = upgrade ? "the new passphrase typed" : "the passphrase typed";
    }
    if (passphrase.empty()) {
        *error = source + ": the passphrase is empty";
        return std::nullopt;
    }
    if (confirm) WarnIfWeak(passphrase);
    return age::SecretBytes(passphrase.begin(), passphrase.end());
}

std::optional<Passwords> ObtainPasswords(const Options& options, bool confirm, std::string* error)
{
    const char* env1 = std::getenv("VEILBOX_PASSWORD1");
    const char* env2 = std::getenv("VEILBOX_PASSWORD2");
    std::optional<Passwords> p;
    std::string names[2];
    if (env1 && env2) {
        p = Passwords{age::SecretTextFrom(env1), age::SecretTextFrom(env2)};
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
    SecretText* values[] = {&p->first, &p->second};
    for (int i = 0; i < 2; ++i) {
        // An empty password gives a key of the offset alone.
        if (values[i]->empty()) {
            *error = names[i] + ": a password may not be empty";
            return std::nullopt;
        }
        std::string problem;
        std::optional<SecretText> bytes = SecretToLatin1(age::View(*values[i]), &problem);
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

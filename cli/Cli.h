#pragma once
// veilbox-cli: the engine reached from a terminal and from scripts. The
// pieces are declared here so that the tests can call them directly; main()
// only hands its arguments to cli::Main.
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Exit statuses that scripts rely on.
constexpr int kExitOk = 0;       // every file done (status: every file found)
constexpr int kExitFailed = 1;   // some file failed or was refused; the others still ran
constexpr int kExitUsage = 2;    // bad arguments or no usable passwords; no file touched

enum class Command { Encode, Decode, Status, Help, Version };

struct Options {
    Command command = Command::Help;
    std::vector<std::string> files;
    std::optional<std::string> output;
    bool enhanced = false;
    bool security = false;
    bool force = false;
    bool quiet = false;
    std::optional<std::string> owner;
    std::optional<std::string> backup;
    std::optional<std::string> signature;
    std::optional<std::string> offset1;
    std::optional<std::string> offset2;
    std::optional<std::string> passwordFile;
};

// Parses the arguments that follow the program name. On failure returns
// nothing and sets error to a one-line reason; every check that needs no
// file (lengths, option combinations, output names) is made here, so a
// usage error never leaves a file touched.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string* error);

// The output name a run writes for an input's base name when -o is not
// given: "NAME.Crypto" for encode, NAME without ".Crypto" for decode (empty
// when the base name has no such suffix).
std::string DefaultOutputName(Command command, const std::string& baseName);

// The one-line usage text and the full help.
const char* UsageLine();
std::string HelpText();

struct Passwords {
    std::string first;
    std::string second;
};

// The passwords from VEILBOX_PASSWORD1/2, else from the password file, else
// from the terminal (asked twice when confirm is set). Returns nothing with
// error set when no source gives a usable pair.
std::optional<Passwords> ObtainPasswords(const Options& options, bool confirm, std::string* error);

// One status line for a file: "NAME: free", "NAME: locked, normal, owner
// OWNER" and so on; found tells whether the file exists at all.
std::string StatusLine(const std::string& name, const std::string& signature, bool* found);

// Bytes that would break a one-line report (control bytes, DEL, and
// backslash itself) written as \xHH.
std::string Printable(const std::string& text);

// The whole program.
int Main(int argc, char** argv);

}  // namespace cli

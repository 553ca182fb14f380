#pragma once
// veilbox-cli: the engine reached from a terminal and from scripts. The
// pieces are declared here so that the tests can call them directly; main()
// only hands its arguments to cli::Main.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age/Secret.h"

namespace cli {

// Exit statuses that scripts rely on.
constexpr int kExitOk = 0;       // every file done (status: every file found)
constexpr int kExitFailed = 1;   // some file failed or was refused; the others still ran
constexpr int kExitUsage = 2;    // bad arguments or no usable passwords; no file touched
constexpr int kExitBadKey = 3;   // a password did not match: nothing written, input kept

enum class Command { Encode, Decode, Upgrade, Status, Keygen, Help, Version };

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
    std::optional<int> passwordFd;
    std::optional<int> passphraseFd;          // age files: the passphrase's own descriptor
    // Strong runs (age files): --strong, and what implies it.
    bool strong = false;
    bool armor = false;
    std::vector<std::string> recipients;      // -r: "age1..."
    std::vector<std::string> recipientFiles;  // -R
    std::vector<std::string> identities;      // -i: identity files for decode
    bool pq = false;                          // keygen --pq: a post-quantum identity
    bool publicKeys = false;                  // keygen -y: the public keys of an identity file
};

// Parses the arguments that follow the program name. On failure returns
// nothing and sets error to a one-line reason; every check that needs no
// file (lengths, option combinations, output names) is made here, so a
// usage error never leaves a file touched. --owner, --offset1/2 and
// --signature are read in the locale's encoding and stored as Latin-1
// bytes, one a character.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string* error);

// The output name a run writes for an input's base name when -o is not
// given: the name both programs propose (empty when a decode's base name
// ends with neither ".Crypto" nor ".age").
std::string DefaultOutputName(Command command, const std::string& baseName, bool strong = false);

// The offsets both programs use when none is given: the text the window's
// offset boxes start with.
extern const char* const kDefaultOffset;

// The one-line usage text and the full help (generated from the table that
// the parser reads).
const char* UsageLine();
std::string HelpText();

// A text in the locale's encoding as Latin-1 (ISO 8859-1) bytes, one a
// character, which is what the layered format stores. Returns nothing, with
// problem set to a phrase such as "its character 3 is outside Latin-1
// (ISO 8859-1)", when a character has no Latin-1 byte or the bytes are not
// text in the locale's encoding; such a text is refused, never replaced.
std::optional<std::string> LocaleToLatin1(const std::string& text, std::string* problem);
// The same for a password: its bytes stay in wiping buffers.
std::optional<age::SecretText> SecretToLatin1(std::string_view text, std::string* problem);
// Latin-1 bytes (an owner read from a file) in the locale's encoding for a
// one-line report: control characters escaped as Printable escapes them,
// C1 controls and characters the locale cannot show as \xHH.
std::string Latin1ForDisplay(const std::string& latin1);

struct Passwords {
    age::SecretText first;
    age::SecretText second;
};

// The passwords from VEILBOX_PASSWORD1/2, else from the password file or
// descriptor, else from the terminal (asked twice when confirm is set), as
// Latin-1 bytes. Returns nothing with error set, naming the source, when no
// source gives a usable pair.
std::optional<Passwords> ObtainPasswords(const Options& options, bool confirm, std::string* error);

// What a passphrase is for: a file to lock or open, whose passphrase the
// two passwords' sources give as well; or the age file an upgrade writes,
// whose passphrase is new: those sources hold the layered file's passwords,
// which never become it, and the terminal asks for a "New passphrase:".
enum class PassphraseUse { File, NewForUpgrade };

// The passphrase for a strong run, from the first of these sources:
// VEILBOX_PASSPHRASE; the first line of --passphrase-fd; the two parts, the
// first password followed by the second (VEILBOX_PASSWORD1 then
// VEILBOX_PASSWORD2, an unset one empty, else the two lines of the password
// file or descriptor; never for an upgrade's new passphrase); one line typed
// on the terminal (asked twice when confirm is set; when confirm is set, an
// empty entry gives a generated passphrase, shown once on the terminal).
// Bytes as given, not converted; never empty. A new passphrase (confirm
// set) that zxcvbn scores weak gives one warning line on standard error,
// whatever its source. Returns nothing with error set, naming the
// source, when none gives one.
std::optional<age::SecretBytes> ObtainPassphrase(const Options& options, bool confirm, std::string* error,
                                                 PassphraseUse use = PassphraseUse::File);

// A passphrase for an empty entry at the terminal's prompt of a new one:
// ten words of the built-in list of 2,048 joined by "-", each drawn
// uniformly from the system's random source (110 bits). Nothing when that
// source fails.
std::optional<age::SecretText> GeneratePassphrase();

// The passphrase of a key file: a locked SSH key, or a protected identity
// file. The first line of --passphrase-fd when it is given (the same line
// that gives an age file's passphrase: the descriptor is read once a call),
// else one line typed on the terminal after prompt. Never empty. Returns
// nothing with error set when neither gives one.
std::optional<age::SecretBytes> ObtainKeyPassphrase(const Options& options, const std::string& prompt,
                                                    std::string* error);

// One status line for a file: "NAME: free", "NAME: locked, normal, owner
// OWNER" and so on; found tells whether the file exists at all.
std::string StatusLine(const std::string& name, const std::string& signature, bool* found);

// Bytes that would break a one-line report (control bytes, DEL, and
// backslash itself) written as \xHH.
std::string Printable(const std::string& text);

// The whole program.
int Main(int argc, char** argv);

}  // namespace cli

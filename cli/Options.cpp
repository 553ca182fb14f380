// Argument parsing and the help texts.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Cli.h"
#include "MxCripto.h"

namespace cli {
namespace {

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

std::string BaseName(const std::string& name) { return std::filesystem::path(name).filename().string(); }

// What an option is: its long name, its short letter (0 if none), whether it
// takes a value, and whether status accepts it.
struct OptionSpec {
    const char* longName;
    char shortName;
    bool takesValue;
    bool forStatus;
};

const OptionSpec kOptions[] = {
    {"output", 'o', true, false},     {"enhanced", 'e', false, false}, {"owner", 0, true, false},
    {"security", 0, false, false},    {"backup", 0, true, false},      {"signature", 0, true, true},
    {"offset1", 0, true, false},      {"offset2", 0, true, false},     {"force", 'f', false, false},
    {"quiet", 'q', false, false},     {"password-file", 0, true, false},
};

const OptionSpec* FindLong(const std::string& name)
{
    for (const OptionSpec& o : kOptions)
        if (name == o.longName) return &o;
    return nullptr;
}

const OptionSpec* FindShort(char letter)
{
    for (const OptionSpec& o : kOptions)
        if (o.shortName != 0 && letter == o.shortName) return &o;
    return nullptr;
}

const char* const kNoPasswordArgument =
    "passwords are never taken from the command line (they would show in the process list and the shell "
    "history): set VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2, use --password-file, or type them on the terminal";

void Apply(Options& o, const OptionSpec& opt, const std::string& value)
{
    const std::string name = opt.longName;
    if (name == "output") o.output = value;
    else if (name == "enhanced") o.enhanced = true;
    else if (name == "owner") o.owner = value;
    else if (name == "security") o.security = true;
    else if (name == "backup") o.backup = value;
    else if (name == "signature") o.signature = value;
    else if (name == "offset1") o.offset1 = value;
    else if (name == "offset2") o.offset2 = value;
    else if (name == "force") o.force = true;
    else if (name == "quiet") o.quiet = true;
    else if (name == "password-file") o.passwordFile = value;
}

// Checks that need no file system: lengths the engine would otherwise cut or
// refuse with a message of its own, and combinations of options.
bool Validate(const Options& o, std::string* error)
{
    if (o.files.empty()) {
        *error = "no FILE given";
        return false;
    }
    if (o.signature && o.signature->size() != TMxCrypto::SignatureLength) {
        *error = "--signature needs exactly 5 characters";
        return false;
    }
    if (o.command == Command::Status) return true;

    if (o.output) {
        if (o.files.size() != 1) {
            *error = "--output names the output of one FILE only";
            return false;
        }
        if (o.output->empty() || BaseName(*o.output).empty()) {
            *error = "--output needs a file name";
            return false;
        }
    }
    if (o.owner && o.owner->size() > TMxCrypto::MaxOwnerLength) {
        *error = "--owner takes at most 20 characters";
        return false;
    }
    for (const auto* offset : {&o.offset1, &o.offset2}) {
        if (*offset && ((*offset)->empty() || (*offset)->size() > TMxCrypto::MaxOffsetLength)) {
            *error = std::string(offset == &o.offset1 ? "--offset1" : "--offset2") + " takes 1 to 20 characters";
            return false;
        }
    }
    if (o.backup && o.backup->empty()) {
        *error = "--backup needs a path";
        return false;
    }
    if (o.passwordFile && o.passwordFile->empty()) {
        *error = "--password-file needs a path";
        return false;
    }
    for (const std::string& file : o.files) {
        const std::string base = BaseName(file);
        if (base.empty() || base == "." || base == "..") {
            *error = "\"" + file + "\" does not name a file";
            return false;
        }
        if (!o.output && DefaultOutputName(o.command, base).empty()) {
            *error = "\"" + file + "\" does not end with .Crypto: name the output with -o";
            return false;
        }
    }
    return true;
}

}  // namespace

std::string DefaultOutputName(Command command, const std::string& baseName)
{
    if (command == Command::Encode) return veilbox::ProposedOutputName(baseName);
    if (command == Command::Decode) return veilbox::DecodedName(baseName);
    return std::string();
}

std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string* error)
{
    Options o;
    if (args.empty()) {
        *error = "no command given";
        return std::nullopt;
    }
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            o.command = Command::Help;
            return o;
        }
    }
    const std::string& command = args[0];
    if (command == "--version") {
        o.command = Command::Version;
        return o;
    }
    if (command == "encode") o.command = Command::Encode;
    else if (command == "decode") o.command = Command::Decode;
    else if (command == "status") o.command = Command::Status;
    else {
        *error = StartsWith(command, "--password") || command == "-p" ? kNoPasswordArgument
                                                                      : "unknown command \"" + command + "\"";
        return std::nullopt;
    }
    const bool status = o.command == Command::Status;

    bool optionsEnded = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a == "-" || a.size() < 2 || a[0] != '-') {
            o.files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (StartsWith(a, "--")) {
            const std::size_t eq = a.find('=');
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionSpec* opt = FindLong(name);
            if (!opt) {
                *error = StartsWith(name, "password") ? kNoPasswordArgument : "unknown option \"--" + name + "\"";
                return std::nullopt;
            }
            if (status && !opt->forStatus) {
                *error = "status takes no option \"--" + name + "\"";
                return std::nullopt;
            }
            std::string value;
            if (opt->takesValue) {
                if (eq != std::string::npos) {
                    value = a.substr(eq + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    *error = "option \"--" + name + "\" needs a value";
                    return std::nullopt;
                }
            } else if (eq != std::string::npos) {
                *error = "option \"--" + name + "\" takes no value";
                return std::nullopt;
            }
            Apply(o, *opt, value);
            continue;
        }
        // One or more short options: "-ef", "-o NAME", "-oNAME".
        for (std::size_t k = 1; k < a.size(); ++k) {
            const OptionSpec* opt = FindShort(a[k]);
            if (!opt) {
                *error = a[k] == 'p' ? kNoPasswordArgument : "unknown option \"-" + std::string(1, a[k]) + "\"";
                return std::nullopt;
            }
            if (status && !opt->forStatus) {
                *error = "status takes no option \"-" + std::string(1, a[k]) + "\"";
                return std::nullopt;
            }
            if (!opt->takesValue) {
                Apply(o, *opt, std::string());
                continue;
            }
            std::string value;
            if (k + 1 < a.size()) {
                value = a.substr(k + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                *error = "option \"-" + std::string(1, a[k]) + "\" needs a value";
                return std::nullopt;
            }
            Apply(o, *opt, value);
            break;
        }
    }
    if (!Validate(o, error)) return std::nullopt;
    return o;
}

const char* UsageLine()
{
    return "usage: veilbox-cli encode|decode [options] FILE... | status FILE... | --help | --version";
}

std::string HelpText()
{
    return std::string(UsageLine()) +
           "\n"
           "\n"
           "  encode FILE...   lock each FILE into FILE.Crypto and delete FILE\n"
           "  decode FILE...   unlock each FILE.Crypto into FILE and delete FILE.Crypto\n"
           "  status FILE...   say whether each FILE is free, locked or not accessible\n"
           "\n"
           "Options of encode and decode:\n"
           "  -o, --output NAME      name of the output (one FILE only)\n"
           "  -e, --enhanced         three layers instead of two (decode follows the file)\n"
           "      --owner NAME       owner name stored in the file (at most 20 characters)\n"
           "      --security         overwrite the input with zeros before deleting it\n"
           "      --backup PATH      copy the input to PATH first (a directory: PATH/FILE.Backup)\n"
           "      --signature TEXT   file signature, 5 characters (also for status)\n"
           "      --offset1 TEXT     offset of the first password (1 to 20 characters)\n"
           "      --offset2 TEXT     offset of the second password (1 to 20 characters)\n"
           "  -f, --force            replace an existing output\n"
           "  -q, --quiet            no progress bar\n"
           "      --password-file PATH  first line: first password, second line: second\n"
           "\n"
           "Passwords (at most 6 characters each) come from VEILBOX_PASSWORD1 and\n"
           "VEILBOX_PASSWORD2, else from --password-file, else from the terminal;\n"
           "never from an argument.\n"
           "Exit status: 0 every file done, 1 some file failed, 2 usage error.\n"
           "Veilbox keeps casual eyes out; it is not strong encryption.\n";
}

}  // namespace cli

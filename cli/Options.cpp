// Argument parsing and the help texts: one table of options, read by
// getopt_long and by the help.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Cli.h"
#include "Internal.h"
#include "age/KeyKinds.h"
#include "engine/MxCripto.h"
#include "engine/Run.h"

#ifndef VEILBOX_DEFAULT_BOX_TEXT
#error "VEILBOX_DEFAULT_BOX_TEXT: the initial text of the window's offset boxes, set by the build"
#endif

namespace cli {

// The text comes from the build, which must define the macro as a string literal; the #error above
// stops a build that forgot it.
const char* const kDefaultOffset = VEILBOX_DEFAULT_BOX_TEXT;

namespace {

// compare() looks at no more than start.size() characters and copes with a shorter text, which
// then simply differs. An empty start matches every text.
bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// A name ending in a slash, such as "dir/", has no last component and gives an empty string, which
// Validate refuses. "." and ".." come back as they are, so callers that want a real file test for
// them too.
std::string BaseName(const std::string& name) { return std::filesystem::path(name).filename().string(); }

// The numeric values are used by Code, which adds 256 to them for options without a letter. They
// are not kept anywhere else, so the order may change; a new option needs an entry in kOptions and
// a case in Apply as well.
enum class Id {
    Output, Enhanced, Owner, Security, Backup, Signature, Offset1, Offset2, Force, Quiet,
    PasswordFile, PasswordFd, PassphraseFd, Strong, Recipient, RecipientsFile, Armor, Identity, Pq, PublicKeys, Help,
    Version
};

// The commands an option applies to, one bit each.
constexpr unsigned kEnc = 1u << static_cast<unsigned>(Command::Encode);
constexpr unsigned kDec = 1u << static_cast<unsigned>(Command::Decode);
constexpr unsigned kUpg = 1u << static_cast<unsigned>(Command::Upgrade);
constexpr unsigned kSta = 1u << static_cast<unsigned>(Command::Status);
constexpr unsigned kKey = 1u << static_cast<unsigned>(Command::Keygen);
// kRuns groups the commands that ActionOf can turn into an engine run. Help and Version have no
// bit in kAll: ParseArguments returns for them before it looks at these masks.
constexpr unsigned kRuns = kEnc | kDec | kUpg;
constexpr unsigned kAll = kRuns | kSta | kKey;

// One option: its long name, its short letter (0 if none), the name of its
// value (nullptr: it takes none), the commands that take it, and its help.
struct OptionEntry {
    Id id;
    const char* longName;
    char shortName;
    // Also decides how the option is parsed: with a name here getopt_long requires a value, and
    // Apply gets a non-null one. The help prints the name after the option.
    const char* value;
    // A mask of the bits above. ParseArguments tests it after the whole line is read, since an
    // option may stand before the command.
    unsigned commands;
    const char* help;
};

// The order is the order of the help. Letters must be unique, because ByCode returns the first
// entry that matches a code.
const OptionEntry kOptions[] = {
    {Id::Output, "output", 'o', "NAME", kRuns | kKey, "name of the output (one FILE only)"},
    {Id::Enhanced, "enhanced", 'e', nullptr, kEnc | kDec, "three layers, not two (decode follows the file)"},
    {Id::Owner, "owner", 0, "NAME", kEnc | kDec, "owner name stored in the file (at most 20 chars)"},
    {Id::Security, "security", 0, nullptr, kRuns, "overwrite the input with zeros before deleting it"},
    {Id::Backup, "backup", 0, "PATH", kRuns, "copy the input to PATH (dir: PATH/FILE.Backup)"},
    {Id::Signature, "signature", 0, "TEXT", kRuns | kSta, "file signature, 5 characters (also for status)"},
    {Id::Offset1, "offset1", 0, "TEXT", kRuns,
     "first password's offset (default: the window's)"},
    {Id::Offset2, "offset2", 0, "TEXT", kRuns,
     "second password's offset (default: the window's)"},
    {Id::Force, "force", 'f', nullptr, kRuns, "replace an existing output"},
    {Id::Quiet, "quiet", 'q', nullptr, kRuns, "no progress bar"},
    {Id::PasswordFile, "password-file", 0, "PATH", kRuns,
     "first password on line 1, second on line 2"},
    {Id::PasswordFd, "password-fd", 0, "N", kRuns, "the same two lines from open descriptor N"},
    {Id::PassphraseFd, "passphrase-fd", 0, "N", kRuns | kKey,
     "age and key files: the passphrase, line 1 of descriptor N"},
    {Id::Strong, "strong", 0, nullptr, kEnc | kUpg, "encode: an age file, real encryption (FILE.age)"},
    {Id::Recipient, "recipient", 'r', "AGE1...", kEnc | kUpg,
     "encode for this public key (repeatable; implies --strong)"},
    {Id::RecipientsFile, "recipients-file", 'R', "PATH", kEnc | kUpg,
     "encode for the keys in PATH (repeatable; implies --strong)"},
    {Id::Armor, "armor", 'a', nullptr, kEnc | kUpg, "encode: an age file as ASCII text (implies --strong)"},
    {Id::Identity, "identity", 'i', "PATH", kRuns, "your key: decode with it; encode/upgrade for it too"},
    {Id::Pq, "pq", 0, nullptr, kKey, "keygen: a post-quantum identity"},
    {Id::PublicKeys, "public", 'y', nullptr, kKey, "keygen: print the public keys of identity FILE (or stdin)"},
    {Id::Help, "help", 'h', nullptr, kAll, "show this help and exit"},
    {Id::Version, "version", 'V', nullptr, kAll, "show the version and exit"},
};

// The commands by name, and what a refusal of an option adds for each.
const struct {
    const char* name;
    Command command;
    // Appended directly to the message, so it brings its own colon or space: decode with --strong
    // gives "decode takes no option "--strong": decode follows the file".
    const char* refusal;
} kCommands[] = {
    {"encode", Command::Encode, ""},
    {"decode", Command::Decode, ": decode follows the file"},
    {"upgrade", Command::Upgrade, ": it writes an age file, which has no layers and no owner"},
    {"status", Command::Status, ""},
    {"keygen", Command::Keygen, " (only -o, --pq, -y and --passphrase-fd)"},
};

// getopt_long's code for an entry: its letter, or a number past every letter.
int Code(const OptionEntry& e) { return e.shortName ? e.shortName : 256 + static_cast<int>(e.id); }

// The way back from what getopt_long returned, or left in optopt, to the table entry. Rejected
// relies on the null result to tell an unknown option from one that was misused.
const OptionEntry* ByCode(int code)
{
    for (const OptionEntry& e : kOptions)
        if (Code(e) == code) return &e;
    return nullptr;
}

// Messages use the long name even when the letter was typed: a bad -o is reported as --output.
std::string Shown(const OptionEntry& e) { return std::string("--") + e.longName; }

// Rejected gives this for any unaccepted long option that starts with "pass" and for -p. It is a
// fixed text, so a password typed there is not echoed back.
const char* const kNoPasswordArgument =
    "passwords are never taken from the command line (they would show in the process list and the shell "
    "history): set VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2, use --password-file or --password-fd, or type them "
    "on the terminal";

// Used for "-" both as FILE and as the value of -o, whenever the run cannot stream.
const char* const kDashRefused =
    "\"-\" stands for standard input or output, and a layered run cannot stream: it needs a real file "
    "(write ./- for a file named \"-\")";

// A text option in the locale's encoding, kept as Latin-1 bytes.
bool Latin1Value(const OptionEntry& e, const char* value, std::optional<std::string>* into, std::string* error)
{
    // The conversion's reason is kept apart so that the option's name can be put in front of it.
    // On failure the target stays as it was and only *error is written.
    std::string problem;
    std::optional<std::string> bytes = LocaleToLatin1(value, &problem);
    if (!bytes) {
        *error = Shown(e) + ": " + problem;
        return false;
    }
    *into = std::move(bytes);
    return true;
}

// Stores one parsed option in o. A value option given twice keeps the last value, while -r, -R and
// -i add to their lists. The value is null for options that take none, so only cases whose entry
// names a value may read it. False means that *error holds the reason; whether the option suits
// the command is checked later.
bool Apply(Options& o, const OptionEntry& e, const char* value, std::string* error)
{
    switch (e.id) {
    case Id::Output: o.output = value; break;
    case Id::Enhanced: o.enhanced = true; break;
    case Id::Owner: return Latin1Value(e, value, &o.owner, error);
    case Id::Security: o.security = true; break;
    case Id::Backup: o.backup = value; break;
    case Id::Signature: return Latin1Value(e, value, &o.signature, error);
    case Id::Offset1: return Latin1Value(e, value, &o.offset1, error);
    case Id::Offset2: return Latin1Value(e, value, &o.offset2, error);
    case Id::Force: o.force = true; break;
    case Id::Quiet: o.quiet = true; break;
    case Id::PasswordFile: o.passwordFile = value; break;
    case Id::PasswordFd:
    case Id::PassphraseFd: {
        // strtol reports overflow only through errno and leaves it alone on success, so an old
        // value has to be cleared first.
        errno = 0;
        char* end = nullptr;
        const long n = std::strtol(value, &end, 10);
        // Each part catches a different slip: an empty value, trailing text ("3x" stops at the x),
        // a number too big for long, a negative one, and one that fits long but not int. The sign
        // test is needed besides n < 0 because "-0" and "+3" would otherwise pass as 0 and 3.
        if (!*value || *end || errno != 0 || n < 0 || n > INT_MAX || value[0] == '-' || value[0] == '+') {
            *error = Shown(e) + " needs a descriptor number";
            return false;
        }
        (e.id == Id::PasswordFd ? o.passwordFd : o.passphraseFd) = static_cast<int>(n);
        break;
    }
    case Id::Strong: o.strong = true; break;
    case Id::Recipient: o.recipients.push_back(value); break;
    case Id::RecipientsFile: o.recipientFiles.push_back(value); break;
    case Id::Armor: o.armor = true; break;
    case Id::Identity: o.identities.push_back(value); break;
    case Id::Pq: o.pq = true; break;
    case Id::PublicKeys: o.publicKeys = true; break;
    case Id::Help:
    // Nothing is stored here: ParseArguments keeps its own flags for these two, so that they work
    // even after an earlier error has stopped further calls of Apply.
    case Id::Version: break;  // handled by the caller
    }
    return true;
}

// Checks that need no file system: lengths the engine would otherwise cut or
// refuse with a message of its own, and combinations of options. Lengths
// count characters, one Latin-1 byte each.
bool Validate(Options& o, std::string* error)
{
    // Keygen is settled entirely in this block and returns from it. The checks below assume a
    // FILE, which keygen mostly has not, and options its column does not let through.
    if (o.command == Command::Keygen) {
        // With -y, none or one FILE is fine; without it a FILE is refused, so that nobody takes
        // "keygen name" for a way to choose the output.
        if (o.publicKeys ? o.files.size() > 1 : !o.files.empty()) {
            *error = o.publicKeys ? "keygen -y takes one identity FILE at most (none: standard input)"
                                  : "keygen takes no FILE (-o names the identity file)";
            return false;
        }
        if (o.publicKeys && o.pq) {
            *error = "keygen -y prints the keys of an identity file; --pq is for a new identity";
            return false;
        }
        if (!o.publicKeys && o.passphraseFd) {
            *error = "keygen takes --passphrase-fd only with -y, for a protected identity file";
            return false;
        }
        if (o.output && o.output->empty()) {
            *error = "--output needs a file name";
            return false;
        }
        return true;
    }
    // Past this point o.files holds at least one name, so the later test for exactly one FILE can
    // only fail on several.
    if (o.files.empty()) {
        *error = "no FILE given";
        return false;
    }
    // The options that ask for an age file by themselves. -i is left out because decode and
    // upgrade take it as well; only the encode branch below lets it count.
    const bool strongOptions = o.strong || o.armor || !o.recipients.empty() || !o.recipientFiles.empty();
    // Upgrade has no layered output, so strong is set whatever was given; DefaultOutputName then
    // proposes a name for the age format.
    if (o.command == Command::Upgrade) o.strong = true;
    if (o.command == Command::Encode) {
        // -i locks for the identity's own public key, as -r would.
        o.strong = strongOptions || !o.identities.empty();
        // Tested after strong is settled, so "encode -a --owner X FILE" is refused although
        // --strong was never typed. Upgrade does not come here: it may need --offset1, --offset2
        // and --signature for the layered file it reads.
        if (o.strong && (o.enhanced || o.owner || o.offset1 || o.offset2 || o.signature)) {
            *error = "--enhanced, --owner, --offset1, --offset2 and --signature are for layered files, not --strong";
            return false;
        }
        // A layered encode has two passwords and no passphrase, so the descriptor would go unused
        // without a word.
        if (!o.strong && o.passphraseFd) {
            *error = "--passphrase-fd gives the passphrase of an age file: encode writes one with --strong";
            return false;
        }
    }
    // Standard input is read once: by one key file, or as the one FILE.
    const auto dashes = [](const std::vector<std::string>& names) {
        return static_cast<int>(std::count(names.begin(), names.end(), std::string("-")));
    };
    // Counts both kinds of key file together, since they share one standard input: "-R - -i -"
    // makes 2 and is refused just as "-i - -i -" is.
    const int keyDashes = dashes(o.recipientFiles) + dashes(o.identities);
    if (keyDashes > 1) {
        *error = "standard input can be read only once: give -R - or -i - once";
        return false;
    }
    // Descriptor 0 is standard input under another name, so "-i - --password-fd 0" would have two
    // readers share one stream.
    if (keyDashes == 1 && ((o.passphraseFd && *o.passphraseFd == 0) || (o.passwordFd && *o.passwordFd == 0))) {
        *error = "standard input can be read only once: it cannot be both a key file (-R - or -i -) and a "
                 "passphrase or password descriptor";
        return false;
    }
    if (keyDashes == 1 && dashes(o.files) > 0) {
        *error = "standard input can be read only once: it cannot be both a key file (-R - or -i -) and \"-\" as FILE";
        return false;
    }
    // "-" streams: only an age file can be written or read in one pass.
    const bool streams = o.command == Command::Decode || (o.command == Command::Encode && o.strong);
    for (const std::string& file : o.files) {
        // Decode passes whatever the format, because nothing is known of the data yet. "encode -a
        // -" passes, plain "encode -" does not, and upgrade is refused although it writes an age
        // file, since its input is layered.
        if (file == "-" && (o.command == Command::Status || !streams)) {
            *error = kDashRefused;
            return false;
        }
        // This also means that the loop near the end, which sets o.output for "-", never does so
        // with other files beside it.
        if (file == "-" && o.files.size() > 1) {
            *error = "\"-\" (standard input) must be the only FILE";
            return false;
        }
    }
    // The size is in Latin-1 bytes after conversion, so an accented letter counts as one character
    // even if the terminal sent two bytes for it.
    if (o.signature && o.signature->size() != TMxCrypto::SignatureLength) {
        *error = "--signature needs exactly 5 characters";
        return false;
    }
    // Status writes nothing, so the output, password and file name checks below do not concern it;
    // a name without a known ending is fine there.
    if (o.command == Command::Status) return true;

    if (o.output) {
        // "-o -" follows the same rule as "-" for FILE: decode and strong encode may, a layered
        // encode and upgrade may not.
        if (*o.output == "-" && !streams) {
            *error = kDashRefused;
            return false;
        }
        // One name cannot serve several inputs; each run would aim at the same output.
        if (o.files.size() != 1) {
            *error = "--output names the output of one FILE only";
            return false;
        }
        // Catches both "--output=" and a value such as "out/", which names a directory and no file
        // in it.
        if (o.output->empty() || BaseName(*o.output).empty()) {
            *error = "--output needs a file name";
            return false;
        }
    }
    if (o.owner && o.owner->size() > TMxCrypto::MaxOwnerLength) {
        *error = "--owner takes at most 20 characters";
        return false;
    }
    // Walks over pointers to the members, so that the message can tell by address which of the two
    // options was wrong.
    for (const auto* offset : {&o.offset1, &o.offset2}) {
        // An offset that was not given is skipped, which is different from one given as empty: the
        // latter is refused here, not replaced by a default.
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
    // Refused rather than ranked, so that a run never depends on an unstated order between the
    // two.
    if (o.passwordFile && o.passwordFd) {
        *error = "--password-file and --password-fd are two sources of the same passwords: give one";
        return false;
    }
    // Both want to read from the start of their descriptor: with 3 for each, the passphrase and
    // the first password would compete for the same line.
    if (o.passwordFd && o.passphraseFd && *o.passwordFd == *o.passphraseFd) {
        *error = "--password-fd and --passphrase-fd name the same descriptor: each needs its own";
        return false;
    }
    // All names are checked before any run begins, so one bad name among several refuses the whole
    // command line and no file has been touched.
    for (const std::string& file : o.files) {
        if (file == "-") {
            // A stream in gives a stream out unless -o names a file, as a
            // pipe's other tools do.
            if (!o.output) o.output = "-";
            // The checks below are about file names, and "-" would fail them: no output name can
            // be built from it.
            continue;
        }
        const std::string base = BaseName(file);
        // "dir/" has an empty last part, and "." and ".." are directories: no output name can be
        // made from any of them, so they are refused even with -o.
        if (base.empty() || base == "." || base == "..") {
            *error = veilbox::QuotedName(file) + " does not name a file";
            return false;
        }
        // An empty proposal means that the output's name cannot be derived from the input's. With
        // -o the question does not arise, so any input name will do.
        if (!o.output && DefaultOutputName(o.command, base, o.strong).empty()) {
            *error = veilbox::QuotedName(file) + " does not end with .Crypto or .age: name the output with -o";
            return false;
        }
    }
    return true;
}

// The reason for an argument getopt_long turned down.
std::string Rejected(const std::string& arg, int code, bool missingValue)
{
    // The code for --output and -o is the same 'o', so only the argument's leading "--" tells
    // which was typed. A long option is shown in full even if abbreviated. Without "--" the code
    // is a letter: for "-fo" at the end of the line it is 'o', and the message names "-o".
    if (missingValue) {
        const OptionEntry* e = ByCode(code);
        return "option \"" + (e && StartsWith(arg, "--") ? Shown(*e) : "-" + std::string(1, static_cast<char>(code))) +
               "\" needs a value";
    }
    if (StartsWith(arg, "--")) {
        // Takes the name between "--" and "=", so the value is left out of the message:
        // "--foo=bar" has its "=" at 5, and 3 characters from position 2 give "foo".
        const std::string name = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos
                                                                                  : arg.find('=') - 2);
        // Comes before the other answers so that "--password" gets this explanation; otherwise it
        // would be called ambiguous, being the start of both --password-file and --password-fd.
        if (StartsWith(name, "pass")) return kNoPasswordArgument;
        // A known code here means that the name was recognised but came with a value it does not
        // take, as in "--force=yes".
        if (const OptionEntry* e = ByCode(code)) return "option \"" + Shown(*e) + "\" takes no value";
        // getopt_long accepts any unique start of a name, and reports an ambiguous one and an
        // unknown one alike. Counting the names that begin with the text tells them apart:
        // "offset" fits 2 and is ambiguous, "foo" fits 0 and is unknown.
        int matches = 0;
        for (const OptionEntry& e : kOptions) matches += StartsWith(e.longName, name) ? 1 : 0;
        return (matches > 1 ? "ambiguous option \"--" : "unknown option \"--") + name + "\"";
    }
    // No option has the letter p, so "-pSECRET" ends up here. Its remaining letters may be turned
    // down as well, but the caller keeps only the first message.
    if (code == 'p') return kNoPasswordArgument;
    return "unknown option \"-" + std::string(1, static_cast<char>(code)) + "\"";
}

}  // namespace

// Every command but Decode and Upgrade maps to Encode, Status and Keygen included, so callers must
// rule those out first, as DefaultOutputName does.
veilbox::Action ActionOf(Command command)
{
    if (command == Command::Decode) return veilbox::Action::Decode;
    return command == Command::Upgrade ? veilbox::Action::Upgrade : veilbox::Action::Encode;
}

std::string DefaultOutputName(Command command, const std::string& baseName, bool strong)
{
    // This guard has to precede ActionOf, which would treat a status or keygen command as an
    // encode and propose a name for it.
    if (command != Command::Encode && command != Command::Decode && command != Command::Upgrade) return std::string();
    return veilbox::ProposedName(ActionOf(command), strong ? veilbox::Format::Strong : veilbox::Format::Layers,
                                 baseName);
}

// Turns the arguments, without the program's name, into checked Options, or returns nothing with
// the reason in *error. The line is read to its end first; then come help and version, the first
// error, the command, the options it takes, and last Validate, which may still fill in strong and
// output. getopt_long keeps its state in globals, so two calls must not run at the same time.
std::optional<Options> ParseArguments(const std::vector<std::string>& args, std::string* error)
{
    // getopt_long's tables, from the one table of options.
    std::string shortOptions = "-:";  // non-options in place, in order; ':' reports a missing value
    std::vector<option> longOptions;
    for (const OptionEntry& e : kOptions) {
        if (e.shortName) {
            shortOptions += e.shortName;
            // A colon after a letter tells getopt that it takes a value. With the present table
            // the string becomes "-:o:efqr:R:ai:yhV".
            if (e.value) shortOptions += ':';
        }
        longOptions.push_back({e.longName, e.value ? required_argument : no_argument, nullptr, Code(e)});
    }
    // getopt_long finds the end of the table by this all-zero entry.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> storage;
    // getopt_long wants writable char pointers, hence copies of the arguments. All strings must be
    // in place before the pointers are taken below, since growing the vector later could move
    // them, and storage must outlive the loop because optarg points into it.
    storage.reserve(args.size() + 1);
    storage.push_back("veilbox-cli");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);

    Options o;
    std::vector<std::string> words;  // the command, then the files
    // Remembered until the command is known, which may come after its options, as in "-f encode
    // FILE".
    std::vector<const OptionEntry*> given;
    // An error does not end the loop, because a later --help or --version still has to win. Only
    // the first one is kept, as later ones may merely follow from it.
    std::string firstError;
    bool help = false;
    bool version = false;
    // Keeps getopt_long from printing its own messages; Rejected words them instead.
    opterr = 0;
    optind = 0;  // a full restart: the tests parse many times
    const int argc = static_cast<int>(argv.size()) - 1;
    for (;;) {
        const int before = optind;
        const int code = ::getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        // The leading '-' in shortOptions makes getopt_long return each plain word as code 1, in
        // its place. A lone "-" counts as such a word too, which is how it gets among the files.
        if (code == 1) {
            words.emplace_back(optarg);
            continue;
        }
        if (code == '?' || code == ':') {
            // The argument getopt was reading: the one before optind once it
            // has moved on, else the one it is still in.
            const int at = optind > before ? optind - 1 : optind;
            // Outside the range the argument is taken as empty, and Rejected then describes it by
            // its letter.
            const std::string arg = at > 0 && at < argc ? argv[static_cast<std::size_t>(at)] : std::string();
            if (firstError.empty()) firstError = Rejected(arg, optopt, code == ':');
            continue;
        }
        const OptionEntry* e = ByCode(code);
        if (!e) continue;
        if (e->id == Id::Help) help = true;
        if (e->id == Id::Version) version = true;
        given.push_back(e);
        // After an error nothing more is applied, but the loop above still notes help and version.
        if (firstError.empty()) {
            std::string why;
            if (!Apply(o, *e, e->value ? optarg : nullptr, &why)) firstError = why;
        }
    }
    // Only "--" leaves anything here: it ends the options, and what follows are words even with a
    // leading dash, so "encode -- -x" locks a file named "-x".
    for (int i = optind; i < argc; ++i) words.emplace_back(argv[static_cast<std::size_t>(i)]);

    // --help and --version anywhere answer whatever else the line holds.
    if (help) {
        // Returns before any error or missing command is looked at. o may hold whatever options
        // were applied so far, so only its command means anything. With both flags set, help wins.
        o.command = Command::Help;
        return o;
    }
    if (version) {
        o.command = Command::Version;
        return o;
    }
    if (!firstError.empty()) {
        *error = firstError;
        return std::nullopt;
    }
    if (words.empty()) {
        *error = "no command given";
        return std::nullopt;
    }
    const std::string& command = words.front();
    // The name must match in full; unlike long options, commands cannot be shortened.
    const auto* known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const auto& c) { return command == c.name; });
    if (known == std::end(kCommands)) {
        *error = "unknown command \"" + command + "\"";
        return std::nullopt;
    }
    o.command = known->command;
    // Each command takes the options of its column, and no other.
    for (const OptionEntry* e : given) {
        // Reports the first unsuitable option in the order typed. Values were parsed earlier, so
        // an option with a malformed value is reported for that, even if the command does not take
        // it at all.
        if (!(e->commands & (1u << static_cast<unsigned>(o.command)))) {
            *error = command + " takes no option \"" + Shown(*e) + "\"" + known->refusal;
            return std::nullopt;
        }
    }
    o.files.assign(words.begin() + 1, words.end());
    if (!Validate(o, error)) return std::nullopt;
    return o;
}

const char* UsageLine()
{
    return "usage: veilbox-cli encode|decode|upgrade [options] FILE... | status FILE... | keygen [--pq] [-o PATH] | "
           "keygen -y [FILE] | --help | --version";
}

std::string HelpText()
{
    std::string text = std::string(UsageLine()) +
                       "\n"
                       "\n"
                       "  encode FILE...   lock each FILE into FILE.Crypto and delete FILE\n"
                       "  decode FILE...   unlock each FILE.Crypto into FILE and delete FILE.Crypto\n"
                       "  status FILE...   say whether each FILE is free, locked or not accessible\n"
                       "  encode --strong FILE...  lock each FILE into FILE.age (age format)\n"
                       "  keygen [-o PATH] write a new age identity; its public key goes to stderr\n"
                       "  keygen --pq      the same for a post-quantum identity (age 1.3 and later)\n"
                       "  keygen -y [FILE] print the public keys of an identity file (age, SSH or\n"
                       "                   protected); none named: standard input\n"
                       "  upgrade FILE...  turn each layered FILE.Crypto into FILE.age in one run\n"
                       "                   (a new passphrase, or -r, -R, -i: never the two passwords)\n"
                       "\n"
                       "Options:\n";
    // Where the descriptions start, counted in characters from the left edge.
    constexpr std::size_t kHelpColumn = 28;
    for (const OptionEntry& e : kOptions) {
        // Both forms are 6 characters wide, so the long names line up whether or not there is a
        // letter.
        std::string left = e.shortName ? std::string("  -") + e.shortName + ", " : std::string("      ");
        left += Shown(e);
        if (e.value) left += std::string(" ") + e.value;
        // "  -o, --output NAME" is 19 long and gets 9 spaces. "  -R, --recipients-file PATH" is 28
        // and leaves no room, so its description follows after two spaces, beyond the column. The
        // test also keeps the unsigned subtraction from wrapping round.
        left += left.size() + 2 <= kHelpColumn ? std::string(kHelpColumn - left.size(), ' ') : std::string("  ");
        text += left + e.help;
        // The kind --pq makes, by its recipients' shape.
        if (e.id == Id::Pq) text += " (" + std::string(age::KeygenKind(true).example) + ")";
        text += "\n";
    }
    text +=
        "\n"
        "Passwords (at most 6 characters each) come from VEILBOX_PASSWORD1 and\n"
        "VEILBOX_PASSWORD2, else from --password-file or --password-fd, else from\n"
        "the terminal; never from an argument. Passwords, offsets, owner and\n"
        "signature are read in the locale's encoding and must be Latin-1 characters.\n"
        "With the same two passwords and no other settings, the window and\n"
        "veilbox-cli write and read the same files.\n"
        "With --strong, -r, -R, -i or --armor, encode writes an age file (age v1):\n"
        "real encryption that age and rage open, for the public keys -r, -R and -i\n"
        "name, else under a passphrase. A file locked for -r or -R keys alone is\n"
        "kept (none of them may be yours); with -i YOUR-KEY among them, or a\n"
        "passphrase, it is deleted. An age file's passphrase comes from the first of:\n"
        "  1. VEILBOX_PASSPHRASE\n"
        "  2. --passphrase-fd N (its first line)\n"
        "  3. the two parts, the first password followed by the second, as typed:\n"
        "     VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2 (an unset one is empty), else\n"
        "     the two lines of --password-file or --password-fd\n"
        "  4. the terminal (one \"Passphrase:\", asked twice to encode; to encode,\n"
        "     an empty entry gives a generated passphrase, shown once)\n"
        "A weak new passphrase is used, with a warning on standard error.\n"
        "decode reads either format; -i gives identity files for age files locked\n"
        "to a key: age identities, SSH private keys, and protected identity files\n"
        "(age files locked with a passphrase). A locked SSH key's passphrase is\n"
        "asked (\"Enter passphrase for ...\", or --passphrase-fd) only for a file\n"
        "that is for it. \"-\" as FILE reads standard input and writes standard\n"
        "output unless -o names a file; -o - writes standard output (age files\n"
        "only; a binary one never to a terminal: use -o or -a). -R - or -i -\n"
        "reads a key file from standard input, once.\n"
        "upgrade needs a new passphrase for the age file (1, 2 or 4 above; the\n"
        "terminal asks \"New passphrase:\" twice, or generates one for an empty\n"
        "entry), unless -r, -R or -i name keys;\n"
        "the layered file's passwords never become it. Without one it exits 2.\n"
        "Exit status: 0 every file done, 1 some file failed, 2 usage error,\n"
        "3 a password did not match (or no identity opens an age file).\n"
        "Layered files (.Crypto) only keep casual eyes out; age files keep the\n"
        "contents private.\n";
    return text;
}

}  // namespace cli

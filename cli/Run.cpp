// The program: one engine run per file, each in the file's own directory,
// what went wrong with a file on standard error, and the status lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Age.h"
#include "Cli.h"
#include "FileIO.h"
#include "Internal.h"
#include "MxCripto.h"
#include "Progress.h"
#include "Run.h"
#include "VeilboxVersion.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Bytes a file needs before the probe can read its signature head.
constexpr std::uintmax_t kHeadSize = TMxCrypto::SignatureLength + 1;

void Err(const std::string& line) { std::cerr << line << '\n' << std::flush; }

// A directory opened for one run; closed on every path.
class TDirectory {
public:
    explicit TDirectory(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~TDirectory()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    TDirectory(const TDirectory&) = delete;
    TDirectory& operator=(const TDirectory&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// The bar's delay from VEILBOX_PROGRESS_DELAY_MS (milliseconds), when it is
// a plain number.
std::optional<int> ProgressDelay()
{
    const char* text = std::getenv("VEILBOX_PROGRESS_DELAY_MS");
    if (!text || !*text || std::strlen(text) > 9) return std::nullopt;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9') return std::nullopt;
    return std::atoi(text);
}

bool IsDirectoryName(const std::string& path)
{
    std::error_code ec;
    return (!path.empty() && path.back() == '/') || fs::is_directory(path, ec);
}

// A name as given, resolved against the directory the program started in.
fs::path Resolved(const fs::path& start, const std::string& name)
{
    const fs::path p(name);
    return p.is_absolute() ? p : start / p;
}

// The run's text on standard error, and the exit status it calls for.
int Reported(const std::string& shown, const veilbox::RunResult& result)
{
    const std::string text = veilbox::Describe(result);
    if (!text.empty()) Err(shown + ": " + text);
    if (result.Complete()) return kExitOk;
    return result.outcome == veilbox::Outcome::WrongKey || result.outcome == veilbox::Outcome::NoIdentity
               ? kExitBadKey
               : kExitFailed;
}

// Runs one request under the program's cancel token, with the progress bar
// when asked, and reports its result under the name shown.
int RunReported(const std::string& shown, veilbox::RunRequest& request, bool showProgress)
{
    request.cancel = CancelToken();
    std::optional<ProgressBar> bar;
    if (showProgress) {
        bar.emplace(shown, STDERR_FILENO);
        if (const std::optional<int> delay = ProgressDelay()) bar->SetDelay(std::chrono::milliseconds(*delay));
        request.progress = [&bar](std::uint64_t done, std::uint64_t total) {
            bar->Update(done, total);
            return true;
        };
    }
    const veilbox::RunResult result = veilbox::Run(request);
    if (bar) bar->Clear();
    return Reported(shown, result);
}

struct Keys;
int RunStream(const Options& o, Keys& keys, const fs::path& start, const std::string& file, bool showProgress);

// Latin-1 bytes as UTF-8, the encoding age passphrases are typed in.
std::string Latin1ToUtf8(const std::string& latin1)
{
    std::string out;
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What a call's runs need to open or lock files: the keys are read once,
// and a password or passphrase is asked only when a file that is not
// refused outright needs one.
struct Keys {
    const Options& o;
    std::optional<Passwords> passwords;
    std::optional<std::string> passphrase;
    veilbox::StrongSettings strong;
    std::string error;
    // A source that failed is not asked again.
    bool passwordsFailed = false;
    bool passphraseFailed = false;

    // Each is obtained at its first use; false (error set) when none can be.
    bool NeedPasswords()
    {
        if (!passwords && !passwordsFailed) passwords = ObtainPasswords(o, o.command == Command::Encode, &error);
        passwordsFailed = !passwords;
        return passwords.has_value();
    }
    bool NeedPassphrase()
    {
        if (!passphrase && !passphraseFailed)
            passphrase = ObtainPassphrase(o, o.command == Command::Encode, &error);
        passphraseFailed = !passphrase;
        return passphrase.has_value();
    }
    bool Failed() const { return passwordsFailed || passphraseFailed; }
};

// A key file read whole: its text may be a secret, so it lives in a buffer
// that is wiped when it goes.
std::optional<age::SecretBytes> ReadSmallFile(const std::string& path, std::string* error)
{
    constexpr std::size_t kLimit = 1 << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = "cannot open \"" + Printable(path) + "\": " + std::strerror(errno);
        return std::nullopt;
    }
    age::SecretBytes text;
    text.reserve(kLimit + 4096);
    std::uint8_t buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read \"" + Printable(path) + "\": " + std::strerror(errno);
            ::close(fd);
            age::Wipe(buf, sizeof buf);
            return std::nullopt;
        }
        if (n == 0) break;
        text.insert(text.end(), buf, buf + n);
        if (text.size() > kLimit) {
            *error = "\"" + Printable(path) + "\" is too large for a key file";
            ::close(fd);
            age::Wipe(buf, sizeof buf);
            return std::nullopt;
        }
    }
    ::close(fd);
    age::Wipe(buf, sizeof buf);
    return text;
}

// The recipients and identities the options name, read before any file is
// touched.
bool ReadStrongKeys(const Options& o, veilbox::StrongSettings& strong, std::string* error)
{
    strong.armor = o.armor;
    for (const std::string& text : o.recipients) {
        age::RecipientPtr r;
        const age::Status st = age::ParseRecipient(text, r);
        if (!st.ok()) {
            // A secret key given by mistake is not repeated on the screen.
            if (text.rfind("AGE-SECRET-KEY-", 0) == 0)
                *error = "-r was given a secret key, not a public key (a recipient)";
            else
                *error = "-r \"" + Printable(text) + "\" " + st.message;
            return false;
        }
        strong.recipients.push_back(std::move(r));
    }
    // Key files: each read whole and parsed into keys; a failure names the
    // option and the file.
    auto readKeyFiles = [error](const std::vector<std::string>& paths, const char* option, auto parse) {
        for (const std::string& path : paths) {
            const std::optional<age::SecretBytes> text = ReadSmallFile(path, error);
            if (!text) return false;
            const age::Status st = parse(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), path);
            if (!st.ok()) {
                *error = std::string(option) + " \"" + Printable(path) + "\": " + st.message;
                return false;
            }
        }
        return true;
    };
    // An SSH key of a kind that cannot be used is skipped, with a warning.
    auto recipients = [&](std::string_view text, const std::string& path) {
        std::vector<std::string> skipped;
        const age::Status st = age::ParseRecipientsFile(text, strong.recipients, &skipped);
        for (const std::string& why : skipped) Err("veilbox-cli: warning: -R \"" + Printable(path) + "\": " + why);
        return st;
    };
    // A key locked with a passphrase is read, but no passphrase can be asked
    // for it yet: a file for it says so.
    auto identities = [&](std::string_view text, const std::string& path) {
        return age::ParseIdentities(text, strong.identities, age::IdentitySource{Printable(path), {}});
    };
    if (!readKeyFiles(o.recipientFiles, "-R", recipients) || !readKeyFiles(o.identities, "-i", identities))
        return false;
    // A hidden setting for the tests only: a low scrypt work factor keeps
    // them fast. Not documented for users.
    if (const char* wf = std::getenv("VEILBOX_TEST_SCRYPT_WORK_FACTOR")) {
        const int n = std::atoi(wf);
        if (n >= 1 && n <= age::kMaxWorkFactor) strong.workFactor = n;
    }
    return true;
}

// Whether the age file at path takes a passphrase rather than an identity.
bool TakesPassphrase(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return false;
    age::FdSource source(fd);
    age::Decryptor reader(source);
    const bool takes = reader.ReadHeader().ok() && reader.NeedsPassphrase();
    ::close(fd);
    return takes;
}

// One encode or decode of one file: the exit status it calls for.
int RunOne(const Options& o, Keys& keys, const fs::path& start, const std::string& file,
           bool showProgress, std::set<std::string>& backups)
{
    if (file == "-" || (o.output && *o.output == "-")) return RunStream(o, keys, start, file, showProgress);
    const std::string shown = Printable(file);
    if (start.empty() && fs::path(file).is_relative()) {
        Err(shown + ": cannot resolve the name: the starting directory is unknown");
        return kExitFailed;
    }
    const fs::path absolute = Resolved(start, file);
    const fs::path directory = absolute.parent_path();
    const std::string base = absolute.filename().string();

    // The output: a bare name beside the input, or -o resolved against where
    // the program was started.
    std::string output;
    std::string outputShown;
    fs::path outputPath;
    if (o.output) {
        outputPath = Resolved(start, *o.output);
        output = outputPath.string();
        outputShown = *o.output;
    } else {
        output = DefaultOutputName(o.command, base, o.strong);  // beside the input
        outputPath = directory / output;
        outputShown = (fs::path(file).parent_path() / output).string();
    }

    // The engine replaces an existing output; asking is the caller's job.
    struct stat st {};
    if (!o.force && ::lstat(outputPath.c_str(), &st) == 0) {
        Err(shown + ": the output \"" + Printable(outputShown) + "\" exists; nothing was done (-f replaces it)");
        return kExitFailed;
    }

    // Two files of one call must never share a backup: the second would
    // replace the first one's copy.
    std::string backupDir;
    std::string backupName;
    if (o.backup) {
        const fs::path target = Resolved(start, *o.backup);
        if (IsDirectoryName(target.string())) {
            backupDir = target.string() + "/";
            backupName = veilbox::ProposedBackupName(base);
        } else {
            backupDir = target.parent_path().string() + "/";
            backupName = target.filename().string();
        }
        const std::string key = fs::path(backupDir + backupName).lexically_normal().string();
        if (!backups.insert(key).second) {
            Err(shown + ": its backup \"" + Printable(key) +
                "\" is the backup of an earlier file of this call; nothing was done");
            return kExitFailed;
        }
    }

    // The scratch files lie beside the file, on its file system.
    const TDirectory dir(directory);
    if (dir.Fd() < 0) {
        Err(shown + ": cannot open its directory: " + std::strerror(errno));
        return kExitFailed;
    }

    // Which keys the file needs: an age file to decode takes a passphrase
    // only when it was locked with one.
    bool strongRun = o.command == Command::Encode && o.strong;
    const bool upgrade = o.command == Command::Upgrade;
    if (o.command == Command::Decode) {
        const veilbox::ProbeResult probe =
            veilbox::Probe(AT_FDCWD, absolute.string(), o.signature.value_or(TMxCrypto(nullptr).Signature()));
        strongRun = probe.strong;
    }

    // The settings go through the component, which checks them as the window
    // does (the options were checked against the same limits already).
    TMxCrypto engine(nullptr);
    if (o.backup) {
        engine.SetBackup(true);
        engine.SetBackupDir(backupDir);
        engine.SetBackupFileName(backupName);
    }
    // -f is the user's agreement to replace the output and the backup; the
    // engine replaces only the files that bore those names at the start.
    engine.SetReplaceOutput(o.force);
    engine.SetReplaceBackup(o.force);
    // In the order the window writes them; without --offset1/2 the offsets
    // are the window's, so both programs read each other's files.
    engine.SetOffSet1(o.offset1.value_or(kDefaultOffset));
    engine.SetOffSet2(o.offset2.value_or(kDefaultOffset));
    engine.SetFile_In(base);
    engine.SetFile_Out(output);
    engine.SetOwner(o.owner.value_or(std::string()));
    engine.SetSecurity(o.security);
    if (o.signature) engine.SetSignature(*o.signature);
    if (o.command == Command::Encode) engine.SetEhnanced(o.enhanced);
    auto request = [&] {
        veilbox::RunRequest r = engine.Request(o.command == Command::Encode ? 'c' : 'd');
        r.directory = dir.Fd();
        if (upgrade) r.action = veilbox::Action::Upgrade;
        if (upgrade || strongRun) r.strong = keys.strong;
        if (strongRun) r.format = veilbox::Format::Strong;
        return r;
    };

    // A file the run would refuse outright is refused before any password
    // is asked for.
    const veilbox::RunResult refused = veilbox::Check(request());
    if (refused.outcome != veilbox::Outcome::Done) return Reported(shown, refused);

    bool wantsPassphrase = false;
    if (strongRun) {
        wantsPassphrase = o.command == Command::Encode ? keys.strong.recipients.empty() : TakesPassphrase(absolute);
        if (wantsPassphrase && !keys.NeedPassphrase()) {
            Err("veilbox-cli: " + keys.error);
            // A file that no key given can open is told as a wrong password.
            return o.command == Command::Decode ? kExitBadKey : kExitUsage;
        }
    } else if (!keys.NeedPasswords()) {
        Err("veilbox-cli: " + keys.error);
        return kExitUsage;
    }
    if (!strongRun) {
        engine.SetPassword1(keys.passwords->first);
        engine.SetPassword2(keys.passwords->second);
    }
    veilbox::RunRequest run = request();
    // The layers open with the passwords; the age file's passphrase is the
    // same passwords as typed, one after the other.
    if (upgrade && keys.strong.recipients.empty())
        run.strong.passphrase = Latin1ToUtf8(keys.passwords->first) + Latin1ToUtf8(keys.passwords->second);
    if (strongRun) {
        run.key1 = wantsPassphrase ? *keys.passphrase : std::string();
        run.key2.clear();
    }
    return RunReported(shown, run, showProgress);
}

// A strong run from standard input or into standard output.
int RunStream(const Options& o, Keys& keys, const fs::path& start, const std::string& file, bool showProgress)
{
    const bool toStdout = o.output && *o.output == "-";
    const bool fromStdin = file == "-";
    const std::string shown = fromStdin ? std::string("(standard input)") : Printable(file);
    if (toStdout && o.command == Command::Encode && !o.armor && ::isatty(STDOUT_FILENO)) {
        Err(shown + ": an age file is binary: not written to a terminal (--armor writes text)");
        return kExitUsage;
    }
    if (start.empty() && ((!fromStdin && fs::path(file).is_relative()) ||
                          (!toStdout && fs::path(*o.output).is_relative()))) {
        Err(shown + ": cannot resolve the name: the starting directory is unknown");
        return kExitFailed;
    }
    const fs::path input = fromStdin ? fs::path() : Resolved(start, file);
    fs::path output = toStdout ? fs::path() : Resolved(start, *o.output);
    std::error_code ec;
    if (!toStdout && !o.force && fs::symlink_status(output, ec).type() != fs::file_type::not_found) {
        Err(shown + ": the output \"" + Printable(*o.output) + "\" exists; nothing was done (-f replaces it)");
        return kExitFailed;
    }
    if (o.command == Command::Decode && !fromStdin &&
        !veilbox::Probe(AT_FDCWD, input.string(), TMxCrypto(nullptr).Signature()).strong) {
        Err("veilbox-cli: " + shown +
            ": not an age file: \"-\" stands for standard output, and a layered run cannot stream: it needs a "
            "real file\n" + UsageLine());
        return kExitUsage;
    }
    veilbox::RunRequest request;
    request.action = o.command == Command::Encode ? veilbox::Action::Encode : veilbox::Action::Decode;
    request.format = veilbox::Format::Strong;
    request.strong = keys.strong;
    request.security = o.security;
    request.replaceOutput = o.force;
    request.input = fromStdin ? std::string("-") : input.string();
    request.output = toStdout ? std::string("-") : output.string();
    if (fromStdin) request.inputFd = STDIN_FILENO;
    if (toStdout) request.outputFd = STDOUT_FILENO;
    const veilbox::RunResult refused = veilbox::Check(request);
    if (refused.outcome != veilbox::Outcome::Done) return Reported(shown, refused);

    bool wantsPassphrase = o.command == Command::Encode ? keys.strong.recipients.empty()
                                                         : (fromStdin ? keys.strong.identities.empty()
                                                                      : TakesPassphrase(input));
    if (wantsPassphrase && !keys.NeedPassphrase()) {
        Err("veilbox-cli: " + keys.error);
        return o.command == Command::Decode ? kExitBadKey : kExitUsage;
    }
    if (wantsPassphrase) request.key1 = *keys.passphrase;
    return RunReported(shown, request, showProgress && !fromStdin);
}

int RunFiles(const Options& o)
{
    if (o.backup && o.files.size() > 1 && !IsDirectoryName(*o.backup)) {
        Err(std::string("veilbox-cli: --backup names a directory when several files are given\n") + UsageLine());
        return kExitUsage;
    }
    InstallSignalHandlers();
    Keys keys{o, std::nullopt, std::nullopt, {}, {}};
    std::string error;
    if (!ReadStrongKeys(o, keys.strong, &error)) {
        Err("veilbox-cli: " + error);
        return kExitUsage;
    }
    const bool showProgress = !o.quiet && ::isatty(STDERR_FILENO);
    if (showProgress) InstallResizeHandler();
    std::error_code ec;
    const fs::path start = fs::current_path(ec);
    // The highest status that applies: a password that did not match (3)
    // over a file that failed (1).
    int status = kExitOk;
    std::set<std::string> backups;
    for (std::size_t i = 0; i < o.files.size(); ++i) {
        const int outcome = RunOne(o, keys, start, o.files[i], showProgress, backups);
        if (ReceivedSignal() && outcome == kExitUsage) return ExitBySignal(ReceivedSignal());
        status = std::max(status, outcome);
        // Every file of an encode or upgrade takes the same keys: once they
        // cannot be had, no file runs. The keys are asked for at the first
        // file not refused outright, so nothing was touched.
        if (o.command != Command::Decode && keys.Failed()) return status;
        if (ReceivedSignal()) {
            // A signal that came after the file took its name let it finish:
            // as the last file, the call did all it was asked.
            const bool last = i + 1 == o.files.size();
            if (outcome == kExitOk && last) return status;
            // No further file starts; say which were left.
            if (!last) {
                std::string rest;
                for (std::size_t j = i + 1; j < o.files.size(); ++j) rest += " " + Printable(o.files[j]);
                Err("veilbox-cli: stopped by a signal; not started:" + rest);
            }
            return ExitBySignal(ReceivedSignal());
        }
    }
    return status;
}

// A new identity file, created exclusively and owner-only, whole or not at
// all; its public key on standard error.
int RunKeygen(const Options& o)
{
    const std::optional<age::X25519Identity> id = age::X25519Identity::Generate();
    if (!id) {
        Err("veilbox-cli: keygen: the random generator failed");
        return kExitFailed;
    }
    char created[64] = "";
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    ::gmtime_r(&now, &utc);
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string publicKey = id->Recipient().Encode();
    std::string text = std::string("# created: ") + created + "\n# public key: " + publicKey + "\n";
    const std::string secret = id->Encode();
    text += secret + "\n";
    int status = kExitOk;
    if (!o.output || *o.output == "-") {
        std::cout << text << std::flush;
        if (!std::cout) status = kExitFailed;
    } else {
        try {
            platform::TPendingFile out(*o.output);
            out.File().WriteExact(text.data(), text.size());
            if (out.Commit(0600, static_cast<unsigned>(::getegid())) != platform::TPendingFile::Publication::Done) {
                Err("veilbox-cli: keygen: \"" + Printable(*o.output) + "\" exists; nothing was written");
                status = kExitFailed;
            }
        } catch (const std::exception& e) {
            Err("veilbox-cli: keygen: \"" + Printable(*o.output) + "\": " + e.what());
            status = kExitFailed;
        }
    }
    age::Wipe(&text[0], text.size());
    age::Wipe(const_cast<char*>(secret.data()), secret.size());
    if (status == kExitOk) Err("Public key: " + publicKey);
    return status;
}

int RunStatus(const Options& o)
{
    bool allFound = true;
    for (const std::string& file : o.files) {
        bool found = false;
        std::cout << StatusLine(file, o.signature.value_or(std::string()), &found) << '\n';
        if (!found) allFound = false;
    }
    std::cout << std::flush;
    return allFound ? kExitOk : kExitFailed;
}

}  // namespace

std::string Printable(const std::string& text)
{
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string StatusLine(const std::string& file, const std::string& signature, bool* found)
{
    // The file is looked up by its name as given, and shown escaped, so that
    // no name can forge a line.
    const std::string& name = file;
    const std::string shown = Printable(file);
    *found = true;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            *found = false;
            return shown + ": missing";
        }
        return shown + ": not accessible";
    }
    // Only regular files are looked into: a FIFO or a device is never opened.
    if (!S_ISREG(st.st_mode)) return shown + ": not accessible";

    const std::string sig = signature.empty() ? TMxCrypto(nullptr).Signature() : signature;
    const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, name, sig);
    std::string line;
    switch (probe.state) {
    case veilbox::FileStatus::Free: line = shown + ": free"; break;
    case veilbox::FileStatus::Missing:
        *found = false;
        line = shown + ": missing";
        break;
    case veilbox::FileStatus::Denied: {
        line = shown + ": not accessible";
        // A file of 0 to 5 bytes holds no signature head for the probe to
        // read, yet it opens and encodes like any other.
        if (static_cast<std::uintmax_t>(st.st_size) < kHeadSize) {
            try {
                platform::TFile::OpenExisting(name).Close();
                line = shown + ": free";
            } catch (const std::exception&) {
            }
        }
        break;
    }
    case veilbox::FileStatus::Locked:
        if (probe.strong) {
            line = shown + ": locked, strong";
            break;
        }
        line = shown + ": locked, " + (probe.enhanced ? "enhanced" : "normal") +
               (probe.ownerReadable ? ", owner " + Latin1ForDisplay(probe.owner) : std::string(", owner unreadable"));
        break;
    }
    return line;
}

int Main(int argc, char** argv)
{
    // Arguments, the environment and the terminal speak the locale's
    // encoding.
    std::setlocale(LC_CTYPE, "");
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    const std::optional<Options> options = ParseArguments(args, &error);
    if (!options) {
        Err("veilbox-cli: " + error + "\n" + UsageLine());
        return kExitUsage;
    }
    switch (options->command) {
    case Command::Help: std::cout << HelpText() << std::flush; return kExitOk;
    case Command::Version: std::cout << "veilbox-cli " << VEILBOX_VERSION << std::endl; return kExitOk;
    case Command::Status: return RunStatus(*options);
    case Command::Keygen: return RunKeygen(*options);
    case Command::Encode:
    case Command::Decode:
    case Command::Upgrade: return RunFiles(*options);
    }
    return kExitUsage;
}

}  // namespace cli

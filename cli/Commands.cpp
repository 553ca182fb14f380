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
#include <string_view>
#include <system_error>
#include <vector>

#include "age/Age.h"
#include "Cli.h"
#include "platform/FileIO.h"
#include "Internal.h"
#include "engine/MxCripto.h"
#include "platform/Process.h"
#include "Progress.h"
#include "age/ProtectedIdentities.h"
#include "engine/Plan.h"
#include "engine/Run.h"
#include "platform/UniqueFd.h"
#include "VeilboxVersion.h"
#include "platform/Wait.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

void Err(const std::string& line) { std::cerr << line << '\n' << std::flush; }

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
    // An input kept because none of the recipients is the user's is the
    // rule at work, not a failure.
    if (result.Succeeded()) return kExitOk;
    switch (result.outcome) {
    case veilbox::Outcome::WrongKey:
    case veilbox::Outcome::NoIdentity:
    case veilbox::Outcome::NoKey: return kExitBadKey;
    // A key given that cannot be used, as when it is read before the run.
    case veilbox::Outcome::KeyUnusable: return kExitUsage;
    default: return kExitFailed;
    }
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
    }
    request.progress = [&bar](std::uint64_t done, std::uint64_t total) {
        ProgressSeen(done, total);
        if (bar) bar->Update(done, total);
        return true;
    };
    const veilbox::RunResult result = veilbox::Run(request);
    if (bar) bar->Clear();
    return Reported(shown, result);
}

struct Keys;
int RunStream(const Options& o, Keys& keys, const fs::path& start, const std::string& file, bool showProgress);

// Latin-1 bytes as UTF-8, the encoding age passphrases are typed in,
// appended to out.
void AppendLatin1AsUtf8(age::SecretBytes& out, const age::SecretText& latin1)
{
    for (const char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
            out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
        }
    }
}

// What a call's runs need to open or lock files: the keys are read once,
// and a password or passphrase is asked only when a file that is not
// refused outright needs one.
struct Keys {
    const Options& o;
    std::optional<Passwords> passwords;
    std::optional<age::SecretBytes> passphrase;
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
    // An upgrade's is the age file's new passphrase, asked twice.
    bool NeedPassphrase()
    {
        if (!passphrase && !passphraseFailed) {
            const bool upgrade = o.command == Command::Upgrade;
            passphrase = ObtainPassphrase(o, o.command != Command::Decode, &error,
                                          upgrade ? PassphraseUse::NewForUpgrade : PassphraseUse::File);
        }
        passphraseFailed = !passphrase;
        return passphrase.has_value();
    }
    // Whether the options name keys to lock for, so that no passphrase is
    // needed to encode or upgrade.
    bool Keyed() const { return !strong.recipients.empty() || !strong.identities.empty(); }
    // False (error set) when an upgrade's new passphrase is the layered
    // file's two passwords appended, which any copy of that file gives away.
    bool NewPassphraseIsNew()
    {
        if (!passphrase || !passwords) return true;
        age::SecretBytes old;
        AppendLatin1AsUtf8(old, passwords->first);
        AppendLatin1AsUtf8(old, passwords->second);
        if (*passphrase != old) return true;
        error = "the new passphrase is the locked file's two passwords appended: choose another";
        passphraseFailed = true;
        return false;
    }
    bool Failed() const { return passwordsFailed || passphraseFailed; }
};

// A key file's text, read whole into a wiping buffer: an identity file
// holds secret keys. secretKeys: warn when others can read the file, as for
// a password file.
// "-" is standard input, read to its end and not closed. othersCanRead,
// when given, tells whether other users can read the file (else the
// warning is given here when secretKeys is set).
std::optional<age::SecretText> ReadSmallFile(const std::string& path, bool secretKeys, std::string* error,
                                             bool* othersCanRead = nullptr)
{
    constexpr std::size_t kLimit = 1 << 20;
    const bool fromStdin = path == "-";
    // Non-blocking, so that a named pipe opens at once and its writer is
    // waited for where a signal can end the wait.
    const int fd = fromStdin ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = "cannot open " + KeyFile(path) + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (othersCanRead)
        *othersCanRead = OthersCanRead(fd);
    else if (secretKeys)
        WarnIfOthersCanRead(fd, "the identity file " + KeyFile(path));
    age::SecretText text;
    text.reserve(4096);
    std::optional<age::SecretText> result;
    for (;;) {
        // Read straight into the buffer, so that no other copy is made.
        if (text.capacity() - text.size() < 4096) text.reserve(text.capacity() * 2);
        const std::size_t had = text.size();
        text.resize(text.capacity());
        const ssize_t n = platform::ReadWhenReady(fd, text.data() + had, text.size() - had);
        text.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) {
            *error = "cannot read " + KeyFile(path) + ": " + std::strerror(errno);
            break;
        }
        if (n == 0) {
            result = std::move(text);
            break;
        }
        if (text.size() > kLimit) {
            *error = KeyFile(path) + " is too large for a key file";
            break;
        }
    }
    if (!fromStdin) ::close(fd);
    return result;
}

// What reading an identity file needs besides its text: a locked SSH key's
// passphrase, asked only when a file's stanza names the key, and a
// protected identity file's, asked when it is read. Both come from
// --passphrase-fd or the terminal.
age::IdentitySource IdentitySourceFor(const Options& o, const std::string& path)
{
    const std::string name = KeyFileName(path);
    age::IdentitySource source;
    source.name = name;
    source.passphrase = [&o, name](age::SecretBytes& passphrase) {
        std::string why;
        std::optional<age::SecretBytes> p = ObtainKeyPassphrase(o, "Enter passphrase for \"" + name + "\":", &why);
        if (!p)
            return age::Fail(age::Code::NoIdentity,
                             "the key \"" + name + "\" is locked with a passphrase, and none was given: " + why);
        passphrase = std::move(*p);
        return age::Status::Ok();
    };
    source.filePassphrase = [&o, name](age::SecretBytes& passphrase) {
        std::string why;
        std::optional<age::SecretBytes> p =
            ObtainKeyPassphrase(o, "Enter passphrase for identity file \"" + name + "\":", &why);
        if (!p) return age::Fail(age::Code::BadKey, "is protected by a passphrase, and none was given: " + why);
        passphrase = std::move(*p);
        return age::Status::Ok();
    };
    return source;
}

// Whether text is a file of public keys (recipients) and nothing else.
bool PublicKeysOnly(std::string_view text)
{
    std::vector<age::RecipientPtr> recipients;
    std::vector<std::string> skipped;
    return age::ParseRecipientsFile(text, recipients, &skipped).ok() && !recipients.empty();
}

// The identities of one identity file ("-": standard input), read whole.
// The exit status a failure calls for, with error set: 3 for a passphrase
// that does not open a protected file, else 2.
int ReadIdentityFile(const Options& o, const std::string& path, std::vector<age::IdentityPtr>& out,
                     std::string* error, const char* what = "-i")
{
    bool othersCanRead = false;
    const std::optional<age::SecretText> text = ReadSmallFile(path, true, error, &othersCanRead);
    if (!text) return kExitUsage;
    age::Status st = age::ParseIdentities(age::View(*text), out, IdentitySourceFor(o, path));
    // What the file is decides first: a protected file keeps its keys from
    // those who can read it, and a file of public keys holds none.
    if (othersCanRead && !age::LooksLikeAgeFile(age::View(*text)) && !PublicKeysOnly(age::View(*text)))
        Err("veilbox-cli: warning: the identity file " + KeyFile(path) +
            " is readable by other users (chmod 600 it)");
    if (st.ok()) return kExitOk;
    st.option = what;
    st.file = path;
    *error = KeyRefusal(st);
    return st.code == age::Code::WrongPassphrase ? kExitBadKey : kExitUsage;
}

// The recipients and identities the options name, read before any file is
// touched. The exit status a failure calls for, with error set.
int ReadStrongKeys(const Options& o, veilbox::StrongSettings& strong, std::string* error)
{
    strong.armor = o.armor;
    for (const std::string& text : o.recipients) {
        age::RecipientPtr r;
        age::Status st = age::ParseRecipient(text, r);
        if (!st.ok()) {
            st.option = "-r";
            st.key = text;
            *error = KeyRefusal(st);
            return kExitUsage;
        }
        strong.recipients.push_back(std::move(r));
    }
    // Recipients files: each read whole; a failure names the file. An SSH
    // key of a kind that cannot be used is skipped, with a warning.
    for (const std::string& path : o.recipientFiles) {
        const std::optional<age::SecretText> text = ReadSmallFile(path, false, error);
        if (!text) return kExitUsage;
        std::vector<std::string> skipped;
        age::Status st = age::ParseRecipientsFile(age::View(*text), strong.recipients, &skipped);
        for (const std::string& why : skipped) Err("veilbox-cli: warning: -R " + KeyFile(path) + ": " + why);
        if (!st.ok()) {
            st.option = "-R";
            st.file = path;
            *error = KeyRefusal(st);
            return kExitUsage;
        }
    }
    for (const std::string& path : o.identities) {
        const int status = ReadIdentityFile(o, path, strong.identities, error);
        if (status != kExitOk) return status;
    }
    // The keys a file would be locked for, the identities' own among them:
    // kinds that cannot share a file are refused before any file is touched.
    if (o.command != Command::Decode) {
        std::vector<age::RecipientPtr> all = strong.recipients;
        for (const age::IdentityPtr& id : strong.identities)
            if (!id->Recipients(all).ok()) break;
        if (const age::Status st = age::CheckRecipientsCanShare(all); !st.ok()) {
            *error = KeyRefusal(st);
            return kExitUsage;
        }
    }
    strong.workFactor = StrongWorkFactor();
    return kExitOk;
}

// One encode or decode of one file: the exit status it calls for.
int RunOne(const Options& o, Keys& keys, const fs::path& start, const std::string& file,
           bool showProgress, std::set<std::string>& backups)
{
    if (file == "-" || (o.output && *o.output == "-")) return RunStream(o, keys, start, file, showProgress);
    const std::string shown = veilbox::ShownName(file);
    if (start.empty() && fs::path(file).is_relative()) {
        Err(shown + ": cannot resolve the name: the starting directory is unknown");
        return kExitFailed;
    }
    const fs::path absolute = Resolved(start, file);
    const fs::path directory = absolute.parent_path();
    const std::string base = absolute.filename().string();

    // The backup: PATH/FILE.Backup when PATH names a directory, else PATH.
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
    }

    // The scratch files lie beside the file, on its file system.
    const platform::UniqueFd dir = veilbox::OpenRunDirectory(directory.string());
    if (!dir.Valid()) {
        Err(shown + ": cannot open its directory: " + std::strerror(errno));
        return kExitFailed;
    }

    // What the user chose; the plan settles the rest. -f is the user's
    // agreement to replace the output and the backup; the engine replaces
    // only the files that bore those names at the start. Without
    // --offset1/2 the offsets are the window's, so both programs read each
    // other's files.
    veilbox::Choice choice;
    choice.action = ActionOf(o.command);
    choice.format = o.strong ? veilbox::Format::Strong : veilbox::Format::Layers;
    choice.directory = dir.Get();
    choice.input = base;
    // -o resolved against where the program was started; else the plan
    // proposes the name beside the input (a folder's NAME.tar.age, a
    // restored folder's NAME).
    if (o.output) choice.output = Resolved(start, *o.output).string();
    choice.backup = o.backup.has_value();
    choice.backupDir = backupDir;
    choice.backupName = backupName;
    choice.replaceOutput = o.force;
    choice.replaceBackup = o.force;
    choice.offset1 = o.offset1.value_or(kDefaultOffset);
    choice.offset2 = o.offset2.value_or(kDefaultOffset);
    choice.owner = o.owner.value_or(std::string());
    choice.security = o.security;
    if (o.signature) choice.signature = *o.signature;
    choice.enhanced = o.command == Command::Encode && o.enhanced;
    choice.strong = keys.strong;
    const bool upgrade = o.command == Command::Upgrade;

    veilbox::RunRequest run = veilbox::Plan(choice);

    // A file the run would refuse outright is refused before any password
    // is asked for. The engine replaces an existing output only when told
    // to, and asking is the caller's job: -f is the answer. (A restored
    // folder replaces nothing, -f or not, and takes the name its archive
    // gives: the engine says so.)
    const veilbox::RunResult refused = veilbox::Check(run);
    if (refused.outcome == veilbox::Outcome::OutputExists) {
        const std::string outputShown = o.output ? *o.output : (fs::path(file).parent_path() / run.output).string();
        Err(shown + ": the output " + veilbox::QuotedName(outputShown) + " exists; nothing was done (-f replaces it)");
        return kExitFailed;
    }
    if (refused.outcome != veilbox::Outcome::Done) return Reported(shown, refused);
    // Two files of one call must never share a backup: the second would
    // replace the first one's copy.
    if (o.backup) {
        const std::string key = fs::path(backupDir + backupName).lexically_normal().string();
        if (!backups.insert(key).second) {
            Err(shown + ": its backup " + veilbox::QuotedName(key) +
                " is the backup of an earlier file of this call; nothing was done");
            return kExitFailed;
        }
    }

    // Which keys the file needs: an age file to decode takes a passphrase
    // only when it was locked with one.
    const bool strongRun = !upgrade && run.format == veilbox::Format::Strong;
    bool wantsPassphrase = false;
    if (strongRun) {
        wantsPassphrase = o.command == Command::Encode ? !keys.Keyed() : run.found.takesPassphrase;
        if (wantsPassphrase && !keys.NeedPassphrase()) {
            if (!ReceivedSignal()) Err("veilbox-cli: " + keys.error);
            // A file that no key given can open is told as a wrong password.
            return o.command == Command::Decode ? kExitBadKey : kExitUsage;
        }
    } else {
        // An upgrade's new passphrase comes first: without one, nothing is
        // read from the passwords' sources (a pipe is read only once).
        wantsPassphrase = upgrade && !keys.Keyed();
        if ((wantsPassphrase && !keys.NeedPassphrase()) || !keys.NeedPasswords() ||
            (wantsPassphrase && !keys.NewPassphraseIsNew())) {
            // A signal that ended the wait for them ends the program; nothing
            // was touched.
            if (!ReceivedSignal()) Err("veilbox-cli: " + keys.error);
            return kExitUsage;
        }
        // At most 6 bytes each: no heap copy is made of them.
        choice.password1 = std::string(age::View(keys.passwords->first));
        choice.password2 = std::string(age::View(keys.passwords->second));
    }
    // The layers open with the passwords; the age file has its own key.
    if (wantsPassphrase) choice.strong.passphrase = *keys.passphrase;
    run = veilbox::Plan(choice, &run);
    choice.strong.passphrase = age::SecretBytes();
    return RunReported(shown, run, showProgress);
}

// A strong run from standard input or into standard output.
int RunStream(const Options& o, Keys& keys, const fs::path& start, const std::string& file, bool showProgress)
{
    const bool toStdout = o.output && *o.output == "-";
    const bool fromStdin = file == "-";
    const std::string shown = fromStdin ? std::string("(standard input)") : veilbox::ShownName(file);
    if (toStdout && o.command == Command::Encode && !o.armor && ::isatty(STDOUT_FILENO)) {
        Err(shown + ": an age file is binary and standard output is a terminal: use -o or -a");
        return kExitUsage;
    }
    if (start.empty() && ((!fromStdin && fs::path(file).is_relative()) ||
                          (!toStdout && fs::path(*o.output).is_relative()))) {
        Err(shown + ": cannot resolve the name: the starting directory is unknown");
        return kExitFailed;
    }
    const fs::path input = fromStdin ? fs::path() : Resolved(start, file);
    fs::path output = toStdout ? fs::path() : Resolved(start, *o.output);
    veilbox::Choice choice;
    choice.action = ActionOf(o.command);
    choice.format = veilbox::Format::Strong;
    choice.strong = keys.strong;
    choice.security = o.security;
    choice.replaceOutput = o.force;
    choice.input = fromStdin ? std::string("-") : input.string();
    choice.output = toStdout ? std::string("-") : output.string();
    if (fromStdin) choice.inputFd = STDIN_FILENO;
    if (toStdout) choice.outputFd = STDOUT_FILENO;
    veilbox::RunRequest request = veilbox::Plan(choice);
    if (!toStdout && !o.force && request.found.outputExists) {
        Err(shown + ": the output " + veilbox::QuotedName(*o.output) + " exists; nothing was done (-f replaces it)");
        return kExitFailed;
    }
    // The input is kept, so the plan opened it for reading only: a
    // read-only file will do. A file that is missing or cannot be read is
    // the run's to say.
    const veilbox::ProbeResult& probe = request.found.probe;
    const bool read = probe.state == veilbox::FileStatus::Free || probe.state == veilbox::FileStatus::Locked ||
                      probe.shorterThanHead;
    if (o.command == Command::Decode && !fromStdin && read && !probe.strong && !probe.damagedAge) {
        Err("veilbox-cli: " + shown +
            ": not an age file: \"-\" stands for standard output, and a layered run cannot stream: it needs a "
            "real file\n" + UsageLine());
        return kExitUsage;
    }
    const veilbox::RunResult refused = veilbox::Check(request);
    if (refused.outcome != veilbox::Outcome::Done) return Reported(shown, refused);

    bool wantsPassphrase = o.command == Command::Encode ? !keys.Keyed()
                                                         : (fromStdin ? keys.strong.identities.empty()
                                                                      : request.found.takesPassphrase);
    if (wantsPassphrase && !keys.NeedPassphrase()) {
        // A signal that ended the wait for them ends the program; nothing
        // was touched.
        if (!ReceivedSignal()) Err("veilbox-cli: " + keys.error);
        return o.command == Command::Decode ? kExitBadKey : kExitUsage;
    }
    if (wantsPassphrase) {
        choice.strong.passphrase = *keys.passphrase;
        request = veilbox::Plan(choice, &request);
        choice.strong.passphrase = age::SecretBytes();
    }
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
    if (const int keyStatus = ReadStrongKeys(o, keys.strong, &error); keyStatus != kExitOk) {
        // A signal that ended the wait for a key file ends the program.
        if (ReceivedSignal()) return ExitBySignal(ReceivedSignal());
        Err("veilbox-cli: " + error);
        return keyStatus;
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
                for (std::size_t j = i + 1; j < o.files.size(); ++j) rest += " " + veilbox::ShownName(o.files[j]);
                Err("veilbox-cli: stopped by a signal; not started:" + rest);
            }
            return ExitBySignal(ReceivedSignal());
        }
    }
    return status;
}

// Writes all of bytes to fd; false, with errno set, if it cannot.
bool WriteAllTo(int fd, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A new identity file, created exclusively and owner-only, whole or not at
// all; its public key on standard error. The file's text is built and
// written from a wiping buffer only.
int RunKeygen(const Options& o)
{
    // The new key's public and secret texts, of the kind --pq asks for; the
    // key itself is wiped before generate returns.
    std::string publicKey;
    age::SecretText secret;
    if (!age::KeygenKind(o.pq).generate(secret, publicKey)) {
        Err("veilbox-cli: keygen: the random generator failed");
        return kExitFailed;
    }
    char created[64] = "";
    const std::time_t now = std::time(nullptr);
    struct tm utc {};
    ::gmtime_r(&now, &utc);
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
    age::SecretText text = age::SecretTextFrom(std::string("# created: ") + created + "\n# public key: " + publicKey + "\n");
    text.reserve(text.size() + secret.size() + 1);
    age::Append(text, age::View(secret));
    text.push_back('\n');
    int status = kExitOk;
    if (!o.output || *o.output == "-") {
        // Standard output redirected to a file others can read (a umask of
        // 022, say) would hand them the key: say so, as for key files.
        if (OthersCanRead(STDOUT_FILENO))
            Err("veilbox-cli: warning: the secret key goes to a file other users can read (standard output); "
                "chmod 600 it, and set umask 077 (or use -o PATH) before the next keygen");
        if (!WriteAllTo(STDOUT_FILENO, text.data(), text.size())) {
            Err(std::string("veilbox-cli: keygen: cannot write standard output: ") + std::strerror(errno));
            status = kExitFailed;
        }
    } else {
        try {
            platform::TPendingFile out(*o.output);
            out.File().WriteExact(text.data(), text.size());
            if (out.Commit(0600, static_cast<unsigned>(::getegid())) != platform::TPendingFile::Publication::Done) {
                Err("veilbox-cli: keygen: " + veilbox::QuotedName(*o.output) + " exists; nothing was written");
                status = kExitFailed;
            }
        } catch (const std::exception& e) {
            Err("veilbox-cli: keygen: " + veilbox::QuotedName(*o.output) + ": " + e.what());
            status = kExitFailed;
        }
    }
    if (status == kExitOk) Err("Public key: " + publicKey);
    return status;
}

// Writes text to the output -o names (created exclusively, owner-only,
// whole or not at all), or to standard output without -o or with -o -.
// False, with the reason said, when it cannot.
bool WriteKeygenOutput(const Options& o, const age::SecretText& text)
{
    if (!o.output || *o.output == "-") {
        if (WriteAllTo(STDOUT_FILENO, text.data(), text.size())) return true;
        Err(std::string("veilbox-cli: keygen: cannot write standard output: ") + std::strerror(errno));
        return false;
    }
    try {
        platform::TPendingFile out(*o.output);
        out.File().WriteExact(text.data(), text.size());
        if (out.Commit(0600, static_cast<unsigned>(::getegid())) == platform::TPendingFile::Publication::Done)
            return true;
        Err("veilbox-cli: keygen: " + veilbox::QuotedName(*o.output) + " exists; nothing was written");
    } catch (const std::exception& e) {
        Err("veilbox-cli: keygen: " + veilbox::QuotedName(*o.output) + ": " + e.what());
    }
    return false;
}

// keygen -y: the public keys of an identity file, one a line, in the order
// of its identities: an age identity's recipient, an SSH key's public key
// line (type and key, as authorized_keys and -R read it). A protected
// identity file is opened with its passphrase first; a locked SSH key gives
// its public key unasked.
int RunPublicKeys(const Options& o)
{
    InstallSignalHandlers();
    const std::string path = o.files.empty() ? std::string("-") : o.files.front();
    std::vector<age::IdentityPtr> identities;
    std::string error;
    const int status = ReadIdentityFile(o, path, identities, &error, "keygen -y");
    if (status != kExitOk) {
        if (ReceivedSignal()) return ExitBySignal(ReceivedSignal());
        Err("veilbox-cli: " + error);
        return status;
    }
    // Public keys, but the text is built in a wiping buffer all the same:
    // the writer is shared with the secret keys'.
    age::SecretText text;
    for (const age::IdentityPtr& id : identities) {
        std::vector<age::RecipientPtr> recipients;
        age::Status st = id->Recipients(recipients);
        if (!st.ok()) {
            st.option = "keygen -y";
            st.file = path;
            Err("veilbox-cli: " + KeyRefusal(st));
            return kExitUsage;
        }
        for (const age::RecipientPtr& r : recipients) {
            age::Append(text, r->Encode());
            text.push_back('\n');
        }
    }
    return WriteKeygenOutput(o, text) ? kExitOk : kExitFailed;
}

// A descriptor that was closed when the program started leads nowhere:
// reading it gives nothing, and what is written to it is lost. Standing for
// "-" or -o -, it would make an empty input or a lost output look like a run
// that went well. The reason, or nothing when no such descriptor is used.
std::string ClosedStream(const Options& o)
{
    const bool toStdout = o.output && *o.output == "-";
    if (o.command == Command::Keygen) {
        if (o.publicKeys && o.files.empty() && platform::ClosedAtStart(STDIN_FILENO))
            return "keygen -y: standard input is closed: name the identity FILE";
        if ((!o.output || toStdout) && platform::ClosedAtStart(STDOUT_FILENO))
            return o.publicKeys
                       ? "keygen -y: standard output is closed, so the public keys would be lost: name a file with -o"
                       : "keygen: standard output is closed, so the new key would be lost: name a file with -o";
        return std::string();
    }
    if (o.command != Command::Encode && o.command != Command::Decode && o.command != Command::Upgrade)
        return std::string();
    for (const std::string& file : o.files)
        if (file == "-" && platform::ClosedAtStart(STDIN_FILENO))
            return "standard input is closed: \"-\" has nothing to read";
    for (const auto* keyFiles : {&o.recipientFiles, &o.identities})
        for (const std::string& file : *keyFiles)
            if (file == "-" && platform::ClosedAtStart(STDIN_FILENO))
                return std::string("standard input is closed: ") + (keyFiles == &o.identities ? "-i" : "-R") +
                       " - has nothing to read";
    if (toStdout && platform::ClosedAtStart(STDOUT_FILENO))
        return o.files.size() == 1 && o.files.front() == "-"
                   ? "standard output is closed: the output of \"-\" has nowhere to go: name a file with -o"
                   : "standard output is closed: -o - has nowhere to write";
    return std::string();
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
    const std::string shown = veilbox::ShownName(file);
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

    const std::string sig = signature.empty() ? veilbox::kDefaultSignature : signature;
    const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, name, sig);
    std::string line;
    switch (probe.state) {
    case veilbox::FileStatus::Free:
        line = shown + (probe.damagedAge ? ": looks like a damaged age file" : ": free");
        break;
    case veilbox::FileStatus::Missing:
        *found = false;
        line = shown + ": missing";
        break;
    case veilbox::FileStatus::Denied:
        // A file of 0 to 5 bytes opens, but holds no head to look at.
        line = shown + (probe.shorterThanHead ? ": not accessible (shorter than a signature head)"
                                              : ": not accessible");
        break;
    case veilbox::FileStatus::Locked:
        if (probe.strong) {
            // NAME.tar.age restores the folder NAME.
            line = shown + (probe.folder ? ": locked folder, strong" : ": locked, strong");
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
    const std::string closed = ClosedStream(*options);
    if (!closed.empty()) {
        Err("veilbox-cli: " + closed);
        return kExitUsage;
    }
    switch (options->command) {
    case Command::Help: std::cout << HelpText() << std::flush; return kExitOk;
    case Command::Version: std::cout << "veilbox-cli " << VEILBOX_VERSION << std::endl; return kExitOk;
    case Command::Status: return RunStatus(*options);
    case Command::Keygen: return options->publicKeys ? RunPublicKeys(*options) : RunKeygen(*options);
    case Command::Encode:
    case Command::Decode:
    case Command::Upgrade: return RunFiles(*options);
    }
    return kExitUsage;
}

}  // namespace cli

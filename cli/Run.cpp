// The program: one engine run per file, each from the file's own directory,
// every engine message on standard error, and the status lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Cli.h"
#include "FileIO.h"
#include "Information.h"
#include "Internal.h"
#include "MxCripto.h"
#include "VeilboxVersion.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bytes a file needs before the probe can read its signature head.
constexpr std::uintmax_t kHeadSize = TMxCrypto::SignatureLength + 1;

void Err(const std::string& line) { std::cerr << line << '\n' << std::flush; }

// The bar on standard error while a long file runs; cleared before any
// message and when the run ends.
class ProgressBar {
public:
    ProgressBar(std::string name, bool enabled) : name_(std::move(name)), enabled_(enabled) {}
    ~ProgressBar() { Clear(); }

    bool Enabled() const { return enabled_; }

    void Update(std::uint64_t done, std::uint64_t total)
    {
        const auto now = Clock::now();
        // Files done in about half a second get no bar at all.
        if (now - start_ < std::chrono::milliseconds(500)) return;
        if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100) && done != total) return;
        lastDraw_ = now;
        shown_ = true;
        const double part = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(part * kWidth);
        std::string name = name_;
        if (name.size() > 30) name = "..." + name.substr(name.size() - 27);
        std::string line = "\r" + name + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] ";
        char percent[16];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100.0));
        line += percent;
        std::cerr << line << std::flush;
    }

    void Clear()
    {
        if (!shown_) return;
        std::cerr << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    std::string name_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDraw_{};
};

// Routes every engine message of one run to standard error under the file's
// name, and counts them: any message means the file was not fully done.
class MessageRoute {
public:
    MessageRoute(const std::string& name, ProgressBar* bar)
    {
        previous_ = platform::SetInformationHandler([this, name, bar](const std::string& text) {
            if (bar) bar->Clear();
            Err(name + ": " + text);
            ++count_;
        });
    }
    ~MessageRoute() { platform::SetInformationHandler(previous_); }
    MessageRoute(const MessageRoute&) = delete;
    MessageRoute& operator=(const MessageRoute&) = delete;

    int Count() const { return count_; }

private:
    platform::InformationHandler previous_;
    int count_ = 0;
};

bool IsDirectoryName(const std::string& path)
{
    std::error_code ec;
    return (!path.empty() && path.back() == '/') || fs::is_directory(path, ec);
}

// A name as given, resolved against the directory the program started in
// (every run changes the current directory).
fs::path Resolved(const fs::path& start, const std::string& name)
{
    const fs::path p(name);
    return p.is_absolute() ? p : start / p;
}

// One encode or decode of one file; true when it was fully done.
bool RunOne(const Options& o, const Passwords& passwords, const fs::path& start, const std::string& file,
            bool showProgress)
{
    if (start.empty() && fs::path(file).is_relative()) {
        Err(file + ": cannot resolve the name: the starting directory is unknown");
        return false;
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
        output = DefaultOutputName(o.command, base);
        outputPath = directory / output;
        outputShown = (fs::path(file).parent_path() / output).string();
    }

    // The engine replaces an existing output; asking is the caller's job.
    struct stat st {};
    if (!o.force && ::lstat(outputPath.c_str(), &st) == 0) {
        Err(file + ": the output \"" + outputShown + "\" exists; nothing was done (-f replaces it)");
        return false;
    }

    // The scratch files lie beside the file, on its file system.
    if (::chdir(directory.c_str()) != 0) {
        Err(file + ": cannot enter its directory: " + std::strerror(errno));
        return false;
    }

    ProgressBar bar(file, showProgress);
    MessageRoute route(file, &bar);
    TMxCrypto engine(nullptr);
    if (o.backup) {
        const fs::path target = Resolved(start, *o.backup);
        engine.SetBackup(true);
        if (IsDirectoryName(target.string())) {
            engine.SetBackupDir(target.string() + "/");
            engine.SetBackupFileName(base + ".Backup");
        } else {
            engine.SetBackupDir(target.parent_path().string() + "/");
            engine.SetBackupFileName(target.filename().string());
        }
    }
    // In the order the window writes them.
    if (o.offset1) engine.SetOffSet1(*o.offset1);
    if (o.offset2) engine.SetOffSet2(*o.offset2);
    engine.SetFile_In(base);
    engine.SetFile_Out(output);
    engine.SetOwner(o.owner.value_or(std::string()));
    engine.SetPassword1(passwords.first);
    engine.SetPassword2(passwords.second);
    engine.SetSecurity(o.security);
    if (o.signature) engine.SetSignature(*o.signature);
    if (o.command == Command::Encode) engine.SetEhnanced(o.enhanced);
    if (bar.Enabled()) {
        engine.SetProgressHandler([&bar](std::uint64_t done, std::uint64_t total) {
            bar.Update(done, total);
            return true;
        });
    }
    engine.Execute(o.command == Command::Encode ? 'c' : 'd');
    bar.Clear();
    return route.Count() == 0;
}

int RunFiles(const Options& o)
{
    if (o.backup && o.files.size() > 1 && !IsDirectoryName(*o.backup)) {
        Err(std::string("veilbox-cli: --backup names a directory when several files are given\n") + UsageLine());
        return kExitUsage;
    }
    InstallSignalHandlers();
    std::string error;
    const std::optional<Passwords> passwords = ObtainPasswords(o, o.command == Command::Encode, &error);
    if (ReceivedSignal()) return ExitBySignal(ReceivedSignal());
    if (!passwords) {
        Err("veilbox-cli: " + error);
        return kExitUsage;
    }
    const bool showProgress = !o.quiet && ::isatty(STDERR_FILENO);
    std::error_code ec;
    const fs::path start = fs::current_path(ec);
    bool allDone = true;
    for (const std::string& file : o.files) {
        if (!RunOne(o, *passwords, start, file, showProgress)) allDone = false;
        // The file under way has cleaned up; no further file starts.
        if (ReceivedSignal()) return ExitBySignal(ReceivedSignal());
    }
    return allDone ? kExitOk : kExitFailed;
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
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string StatusLine(const std::string& name, const std::string& signature, bool* found)
{
    *found = true;
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            *found = false;
            return name + ": missing";
        }
        return name + ": not accessible";
    }
    // Only regular files are looked into: a FIFO or a device is never opened.
    if (!S_ISREG(st.st_mode)) return name + ": not accessible";

    // The probe's messages (none are expected) must not reach the terminal
    // as if a file had failed.
    const platform::InformationHandler previous = platform::SetInformationHandler([](const std::string&) {});
    TMxCrypto engine(nullptr);
    if (!signature.empty()) engine.SetSignature(signature);
    std::string line;
    switch (engine.ProbeFile(name)) {
    case stFree: line = name + ": free"; break;
    case stMissing:
        *found = false;
        line = name + ": missing";
        break;
    case stDenied: {
        line = name + ": not accessible";
        // A file of 0 to 5 bytes holds no signature head for the probe to
        // read, yet it opens and encodes like any other.
        if (static_cast<std::uintmax_t>(st.st_size) < kHeadSize) {
            try {
                platform::TFile::OpenExisting(name).Close();
                line = name + ": free";
            } catch (const std::exception&) {
            }
        }
        break;
    }
    case stLocked: {
        line = name + ": locked, " + (engine.Ehnanced() ? "enhanced" : "normal");
        try {
            line += ", owner " + Printable(engine.ReadOwner(name));
        } catch (const std::exception&) {
            line += ", owner unreadable";
        }
        break;
    }
    }
    platform::SetInformationHandler(previous);
    return line;
}

int Main(int argc, char** argv)
{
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
    case Command::Encode:
    case Command::Decode: return RunFiles(*options);
    }
    return kExitUsage;
}

}  // namespace cli

// Whole-file timings of Execute against the floor a run cannot beat: a copy
// of the same file with a 1 MiB buffer, flushed with fsync. Each round times
// the copy, a normal encode and its decode, an enhanced encode and its
// decode, a strong (age file, to an X25519 key) encode and its decode, and
// the same to a post-quantum key (mlkem768x25519), in that order, in every location (a directory on disk, and tmpfs),
// each step starting after an untimed sync so that no step pays for the
// write-back of the one before. A ratio compares a step with the copy of its
// own round; the table gives the median over the rounds and their spread,
// and a last line what a post-quantum key adds to an X25519 one's run.
// The peak resident memory of single runs is measured in forked children.
//
//   veilbox_file_bench [SIZE] [--dir DIR] [--tmpfs DIR|none] [--rounds N] [--rss SIZES|none]
//
// SIZE in bytes or with a K, M or G suffix (powers of 1024), default 1G.
// --dir: the disk directory (default the current one); --tmpfs: default
// /dev/shm; --rounds: default 3; --rss: file sizes for the memory
// measurement, default 1M,1G. Each location needs room for four copies of
// the file. The markdown table goes to standard output, progress to
// standard error.
//
// Not a test: it takes minutes and wants a quiet machine. Run it through
// scripts/bench.sh.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "age/Age.h"
#include "platform/Information.h"
#include "engine/MxCripto.h"
#include "engine/Run.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyBuffer = 1u << 20;
constexpr long kTmpfsMagic = 0x01021994;

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

// A buffer of its own pages, returned to the system when done, so that the
// forked children measured for memory do not inherit it.
class PageBuffer {
public:
    explicit PageBuffer(std::size_t size) : size_(size)
    {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) Fail("mmap");
        data_ = static_cast<unsigned char*>(p);
    }
    ~PageBuffer() { ::munmap(data_, size_); }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

using Fd = platform::UniqueFd;

// The content of the test file: a fixed xorshift stream, so that the file
// can be checked against it without keeping a copy.
class Content {
public:
    void Fill(unsigned char* p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            x_ ^= x_ << 13;
            x_ ^= x_ >> 7;
            x_ ^= x_ << 17;
            p[i] = static_cast<unsigned char>(x_);
        }
    }

private:
    std::uint64_t x_ = 88172645463325252ull;
};

void WriteAll(int fd, const unsigned char* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) Fail("write");
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::size_t ReadSome(int fd, unsigned char* p, std::size_t n)
{
    for (;;) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) Fail("read");
        return static_cast<std::size_t>(r);
    }
}

int CreateExclusive(const fs::path& p)
{
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) Fail("create " + p.string());
    return fd;
}

void SyncDirectory(const fs::path& dir)
{
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) Fail("fsync " + dir.string());
}

void MakeFile(const fs::path& p, std::uint64_t size)
{
    PageBuffer buf(kCopyBuffer);
    Content content;
    Fd fd(CreateExclusive(p));
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done));
        content.Fill(buf.data(), n);
        WriteAll(fd.Get(), buf.data(), n);
        done += n;
    }
}

// Whether the file holds exactly the test content of the given size.
bool HoldsContent(const fs::path& p, std::uint64_t size)
{
    PageBuffer got(kCopyBuffer);
    PageBuffer want(kCopyBuffer);
    Content content;
    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return false;
    std::uint64_t done = 0;
    for (;;) {
        const std::size_t n = ReadSome(fd.Get(), got.data(), got.size());
        if (n == 0) break;
        if (done + n > size) return false;
        content.Fill(want.data(), n);
        if (std::memcmp(got.data(), want.data(), n) != 0) return false;
        done += n;
    }
    return done == size;
}

// The floor: the file read and written with a 1 MiB buffer into a new file,
// flushed with fsync, file and directory, as a run flushes its output.
void FlushedCopy(const fs::path& from, const fs::path& to)
{
    PageBuffer buf(kCopyBuffer);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) Fail("open " + from.string());
    Fd out(CreateExclusive(to));
    for (;;) {
        const std::size_t n = ReadSome(in.Get(), buf.data(), buf.size());
        if (n == 0) break;
        WriteAll(out.Get(), buf.data(), n);
    }
    if (::fsync(out.Get()) != 0) Fail("fsync " + to.string());
    SyncDirectory(to.parent_path());
}

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::uint64_t ParseSize(const std::string& text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno || end == text.c_str()) throw std::invalid_argument("bad size: " + text);
    std::string unit(end);
    for (auto& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (unit.empty() || unit == "B") return n;
    if (unit == "K" || unit == "KIB") return n << 10;
    if (unit == "M" || unit == "MIB") return n << 20;
    if (unit == "G" || unit == "GIB") return n << 30;
    throw std::invalid_argument("bad size unit: " + text);
}

std::string SizeText(std::uint64_t n)
{
    char buf[64];
    if (n >= (1ull << 30) && n % (1ull << 30) == 0)
        std::snprintf(buf, sizeof buf, "%llu GiB", static_cast<unsigned long long>(n >> 30));
    else if (n >= (1ull << 20) && n % (1ull << 20) == 0)
        std::snprintf(buf, sizeof buf, "%llu MiB", static_cast<unsigned long long>(n >> 20));
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(n));
    return buf;
}

std::vector<std::uint64_t> ParseSizes(const std::string& text)
{
    std::vector<std::uint64_t> sizes;
    if (text == "none") return sizes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        sizes.push_back(ParseSize(text.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return sizes;
}

bool IsTmpfs(const fs::path& dir)
{
    struct statfs s {};
    return ::statfs(dir.c_str(), &s) == 0 && static_cast<long>(s.f_type) == kTmpfsMagic;
}

fs::path MakeWorkDir(const fs::path& base)
{
    std::string pattern = (fs::absolute(base) / "veilbox-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) Fail("mkdtemp in " + base.string());
    return pattern;
}

// The secret of the strong steps' key: drawn before any child is forked, so
// that a decode in one child opens what an encode in another wrote, and
// without libcrypto, whose start-up memory the children would inherit.
std::array<std::uint8_t, 32> gStrongSecret{};

// One strong run in the given directory, as veilbox-cli makes it; a text
// from the run means it did not fully succeed.
// key: 'x' an X25519 key, 'p' a post-quantum one, both from the secret.
bool RunStrong(const fs::path& dir, char key, char action, const char* in, const char* out)
{
    veilbox::RunRequest r;
    if (key == 'p') {
        const std::optional<age::PqIdentity> id = age::PqIdentity::FromSeed(gStrongSecret.data());
        if (!id) return false;
        r.strong.recipients = {std::make_shared<age::PqRecipient>(id->Recipient())};
        r.strong.identities = {std::make_shared<age::PqIdentity>(*id)};
    } else {
        const std::optional<age::X25519Identity> id = age::X25519Identity::FromSecret(gStrongSecret.data());
        if (!id) return false;
        r.strong.recipients = {std::make_shared<age::X25519Recipient>(id->Recipient())};
        r.strong.identities = {std::make_shared<age::X25519Identity>(*id)};
    }
    r.action = action == 'c' ? veilbox::Action::Encode : veilbox::Action::Decode;
    r.format = veilbox::Format::Strong;
    r.replaceOutput = false;
    r.input = (dir / in).string();
    r.output = (dir / out).string();
    const std::string text = veilbox::Describe(veilbox::Run(r));
    if (!text.empty()) std::fprintf(stderr, "strong run in %s: %s\n", dir.c_str(), text.c_str());
    return text.empty();
}

// Runs one Execute in the given directory; an information message means the
// run did not fully succeed.
bool RunEngine(const fs::path& dir, char action, bool enhanced, const char* in, const char* out)
{
    std::vector<std::string> messages;
    platform::SetInformationHandler([&messages](const std::string& text) { messages.push_back(text); });
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    {
        TMxCrypto crypto(nullptr);
        crypto.SetEhnanced(enhanced);
        crypto.SetFile_In(in);
        crypto.SetFile_Out(out);
        crypto.Execute(action);
    }
    fs::current_path(previous);
    platform::SetInformationHandler(nullptr);
    for (const auto& m : messages) std::fprintf(stderr, "engine message in %s: %s\n", dir.c_str(), m.c_str());
    return messages.empty();
}

struct Step {
    const char* label;
    char action;  // 0 for the copy
    bool enhanced;
    char key;  // strong runs: 'x' X25519, 'p' post-quantum; 0 a layered run
    const char* in;
    const char* out;
};

// One round, in order; each engine step leaves the input of the next.
const Step kSteps[] = {
    {"Flushed copy", 0, false, 0, "data", "copy"},
    {"Encode, normal", 'c', false, 0, "data", "locked"},
    {"Decode, normal", 'd', false, 0, "locked", "data"},
    {"Encode, enhanced", 'c', true, 0, "data", "locked"},
    {"Decode, enhanced", 'd', true, 0, "locked", "data"},
    {"Encode, strong (X25519)", 'c', false, 'x', "data", "locked.age"},
    {"Decode, strong (X25519)", 'd', false, 'x', "locked.age", "data"},
    {"Encode, strong (post-quantum)", 'c', false, 'p', "data", "locked.age"},
    {"Decode, strong (post-quantum)", 'd', false, 'p', "locked.age", "data"},
};
// The steps whose difference is what a post-quantum key adds.
constexpr std::size_t kX25519Encode = 5, kPqEncode = 7;
constexpr std::size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

struct Location {
    std::string label;
    fs::path dir;
    std::vector<double> seconds[kStepCount];
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs one step (none when step is null) in a forked child and returns the
// child's peak resident size in KiB. Call it only from a process that has
// no other child: RUSAGE_CHILDREN keeps the largest peak of all children
// waited for.
long ChildPeakKiB(const fs::path& dir, const Step* step, bool* ok)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        bool good = true;
        try {
            if (step)
                good = step->key ? RunStrong(dir, step->key, step->action, step->in, step->out)
                                    : RunEngine(dir, step->action, step->enhanced, step->in, step->out);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s\n", e.what());
            good = false;
        }
        std::fflush(nullptr);
        ::_exit(good ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) Fail("waitpid");
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    struct rusage ru {};
    ::getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_maxrss;  // KiB on Linux
}

// The peak of one step measured from a fresh intermediate process, so that
// every measurement has its own RUSAGE_CHILDREN; the figure comes back
// through a pipe. The measured child starts from a copy of this process,
// which holds no file buffers at this point.
long PeakKiB(const fs::path& dir, const Step* step, bool* ok)
{
    int fds[2];
    if (::pipe(fds) != 0) Fail("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        ::close(fds[0]);
        long result[2] = {-1, 0};
        try {
            bool good = false;
            result[0] = ChildPeakKiB(dir, step, &good);
            result[1] = good;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        const ssize_t w = ::write(fds[1], result, sizeof result);
        std::fflush(nullptr);
        ::_exit(w == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    ::close(fds[1]);
    long result[2] = {-1, 0};
    const ssize_t r = ::read(fds[0], result, sizeof result);
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) Fail("waitpid");
    *ok = r == static_cast<ssize_t>(sizeof result) && result[1] == 1;
    return result[0];
}

std::string MiB(long kib)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", static_cast<double>(kib) / 1024.0);
    return buf;
}

std::string Now()
{
    const std::time_t t = std::time(nullptr);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    return buf;
}

struct Options {
    std::uint64_t size = 1ull << 30;
    fs::path disk = ".";
    std::string tmpfs = "/dev/shm";
    int rounds = 3;
    std::vector<std::uint64_t> rssSizes = {1ull << 20, 1ull << 30};
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--dir")
            o.disk = value();
        else if (a == "--tmpfs")
            o.tmpfs = value();
        else if (a == "--rounds")
            o.rounds = std::atoi(value().c_str());
        else if (a == "--rss")
            o.rssSizes = ParseSizes(value());
        else if (!a.empty() && a[0] != '-')
            o.size = ParseSize(a);
        else
            throw std::invalid_argument("unknown option " + a);
    }
    if (o.rounds < 1) throw std::invalid_argument("--rounds must be at least 1");
    return o;
}

int Main(int argc, char** argv)
{
    const Options opt = ParseOptions(argc, argv);
    std::random_device random;
    for (auto& b : gStrongSecret) b = static_cast<std::uint8_t>(random());

    std::vector<Location> locations;
    if (IsTmpfs(opt.disk)) std::fprintf(stderr, "warning: %s is on tmpfs, not on a disk\n", opt.disk.c_str());
    fs::path diskName = fs::absolute(opt.disk).lexically_normal();
    if (diskName.filename().empty()) diskName = diskName.parent_path();
    locations.push_back({"disk: " + diskName.string(), opt.disk, {}});
    if (opt.tmpfs != "none") {
        if (!IsTmpfs(opt.tmpfs)) std::fprintf(stderr, "warning: %s is not a tmpfs\n", opt.tmpfs.c_str());
        locations.push_back({"tmpfs: " + opt.tmpfs, opt.tmpfs, {}});
    }

    // Scratch directories, removed at the end whatever happens.
    std::vector<fs::path> made;
    struct Cleanup {
        std::vector<fs::path>& dirs;
        ~Cleanup()
        {
            for (const auto& d : dirs) {
                std::error_code ec;
                fs::remove_all(d, ec);
            }
        }
    } cleanup{made};

    bool allGood = true;

    // Memory first, while the parent is still small.
    std::vector<std::vector<long>> peaks;  // [size][0 = idle child, 1.. = steps]
    for (std::uint64_t size : opt.rssSizes) {
        made.push_back(MakeWorkDir(opt.disk));
        const fs::path dir = made.back();
        MakeFile(dir / "data", size);
        std::vector<long> row;
        bool ok = true;
        row.push_back(PeakKiB(dir, nullptr, &ok));
        for (std::size_t s = 1; s < kStepCount; ++s) {
            ::sync();
            row.push_back(PeakKiB(dir, &kSteps[s], &ok));
            if (!ok) {
                std::fprintf(stderr, "memory run failed: %s, %s\n", kSteps[s].label, SizeText(size).c_str());
                allGood = false;
            }
        }
        if (!HoldsContent(dir / "data", size)) {
            std::fprintf(stderr, "memory runs: the round trip of %s differs\n", SizeText(size).c_str());
            allGood = false;
        }
        std::fprintf(stderr, "peak RSS at %s: idle %ld KiB, runs", SizeText(size).c_str(), row[0]);
        for (std::size_t s = 1; s < row.size(); ++s) std::fprintf(stderr, " %ld", row[s]);
        std::fprintf(stderr, " KiB\n");
        peaks.push_back(row);
        fs::remove_all(dir);
        made.pop_back();
    }

    for (auto& loc : locations) {
        made.push_back(MakeWorkDir(loc.dir));
        loc.dir = made.back();
        MakeFile(loc.dir / "data", opt.size);
    }

    // Rounds interleaved across steps and locations, so that a slow spell
    // of the machine spreads over all of them.
    for (int round = 1; round <= opt.rounds; ++round) {
        for (auto& loc : locations) {
            std::fprintf(stderr, "round %d/%d, %s:", round, opt.rounds, loc.label.c_str());
            for (std::size_t s = 0; s < kStepCount; ++s) {
                const Step& step = kSteps[s];
                ::sync();  // untimed: no step pays for an earlier one's write-back
                bool ok = true;
                const double t = Seconds([&] {
                    if (step.action == 0)
                        FlushedCopy(loc.dir / step.in, loc.dir / step.out);
                    else
                        ok = step.key ? RunStrong(loc.dir, step.key, step.action, step.in, step.out)
                                         : RunEngine(loc.dir, step.action, step.enhanced, step.in, step.out);
                });
                if (step.action == 0) fs::remove(loc.dir / step.out);
                if (!ok) throw std::runtime_error(std::string(step.label) + " failed in " + loc.dir.string());
                loc.seconds[s].push_back(t);
                std::fprintf(stderr, " %.3f", t);
            }
            std::fprintf(stderr, " s\n");
            if (!HoldsContent(loc.dir / "data", opt.size))
                throw std::runtime_error("the round trip changed the file in " + loc.dir.string());
        }
    }

    struct utsname u {};
    ::uname(&u);
    std::printf("Whole-file benchmark, %s file (%llu bytes), %d round%s, %s, Linux %s, %ld CPUs.\n\n",
                SizeText(opt.size).c_str(), static_cast<unsigned long long>(opt.size), opt.rounds,
                opt.rounds == 1 ? "" : "s", Now().c_str(), u.release, ::sysconf(_SC_NPROCESSORS_ONLN));
    std::printf(
        "Ratio of each step to a copy of the same file with a 1 MiB buffer, flushed with fsync, in the same round: "
        "median (min–max over the rounds). Page cache hot; `sync` before every timed step.\n\n");
    std::printf("| Step |");
    for (const auto& loc : locations) std::printf(" %s | median s |", loc.label.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < locations.size(); ++i) std::printf("---:|---:|");
    std::printf("\n");
    for (std::size_t s = 0; s < kStepCount; ++s) {
        std::printf("| %s |", kSteps[s].label);
        for (const auto& loc : locations) {
            const auto& t = loc.seconds[s];
            if (s == 0) {
                std::printf(" 1 (the floor) | %.4g |", Median(t));
                continue;
            }
            std::vector<double> ratio;
            for (std::size_t r = 0; r < t.size(); ++r) ratio.push_back(t[r] / loc.seconds[0][r]);
            const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
            std::printf(" %.2f× (%.2f–%.2f) | %.4g |", Median(ratio), *lo, *hi, Median(t));
        }
        std::printf("\n");
    }
    std::printf("\nWhat a post-quantum key adds to a run with an X25519 key, in ms: median (min–max over the "
                "rounds) of the difference within a round.\n\n| Run |");
    for (const auto& loc : locations) std::printf(" %s |", loc.label.c_str());
    std::printf("\n|---|");
    for (std::size_t i = 0; i < locations.size(); ++i) std::printf("---:|");
    std::printf("\n");
    for (std::size_t d = 0; d < 2; ++d) {
        std::printf("| %s |", d == 0 ? "Encode" : "Decode");
        for (const auto& loc : locations) {
            std::vector<double> added;
            for (std::size_t r = 0; r < loc.seconds[kPqEncode + d].size(); ++r)
                added.push_back(1e3 * (loc.seconds[kPqEncode + d][r] - loc.seconds[kX25519Encode + d][r]));
            const auto [lo, hi] = std::minmax_element(added.begin(), added.end());
            std::printf(" %+.3f (%+.3f – %+.3f) |", Median(added), *lo, *hi);
        }
        std::printf("\n");
    }

    if (!peaks.empty()) {
        std::printf("\nPeak resident memory of one run, each in a forked child (ru_maxrss):\n\n| Run |");
        for (std::uint64_t size : opt.rssSizes) std::printf(" %s file |", SizeText(size).c_str());
        std::printf("\n|---|");
        for (std::size_t i = 0; i < opt.rssSizes.size(); ++i) std::printf("---:|");
        std::printf("\n");
        for (std::size_t s = 1; s < kStepCount; ++s) {
            std::printf("| %s |", kSteps[s].label);
            for (const auto& row : peaks) std::printf(" %s |", MiB(row[s]).c_str());
            std::printf("\n");
        }
        std::printf("| Forked child that runs nothing |");
        for (const auto& row : peaks) std::printf(" %s |", MiB(row[0]).c_str());
        std::printf("\n");
    }
    return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veilbox_file_bench: %s\n", e.what());
        return 2;
    }
}

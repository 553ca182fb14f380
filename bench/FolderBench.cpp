// Folder lock and restore with veilbox-cli beside the same work done by the
// tools, on two folders: many small files, and a few large ones. A lock
// (veilbox-cli encode -r KEY -o OUT DIR, which keeps the folder as a lock
// for another's key does) is set beside "tar -c DIR | age -r KEY > OUT" and
// the file flushed (sync FILE), a restore (veilbox-cli decode -i KEY) beside
// "age -d -i KEY | tar -x" and the file system flushed (sync -f), and both
// beside "cp -r DIR COPY" and the file system flushed (sync -f): the same
// flushing the program does (it flushes the age file it writes, and the
// file system a restored folder is on, before either takes its name).
//
// Each command runs in a process of its own, started fresh, after an
// untimed sync, in the same order every round; the folder is in the page
// cache for all of them. A ratio compares ours with a baseline within its
// round; the table gives the median over the rounds and the lowest and
// highest. A restore removes the age file it read, which none of the
// baselines does: the time rm takes over a copy of it (page cache and all)
// is given too, and the copy beside it with that time added. Peak memory is the highest resident size (the kernel's maxrss
// for the veilbox-cli process, its shared libraries' pages included) over
// the rounds. The first round checks that each restored folder is the
// original (diff -r), untimed.
//
//   veilbox_folder_bench [--small-files N] [--small-size BYTES]
//                        [--large-files N] [--large-size BYTES]
//                        [--only small|large|deep] [--rounds N] [--dir DIR]
//                        [--cli PATH] [--warm BYTES]
//
// --warm: touch and free that much memory before each command (none by
// default), for virtual machines whose memory is slow at its first use.
//
// Defaults: 10000 files of 4096 bytes (in folders of 100) and 10 files of
// 100 MiB, 3 rounds, the current directory, the build's veilbox-cli. Then a
// folder 300 and 1200 levels deep restored: the ratio of processor time
// tells whether each level costs the same at any depth (near 4). Needs
// age, tar, cp, sync and diff on the PATH. Not a test: run by hand
// (scripts/folder-bench.sh).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

struct Measure {
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time of the process
    long maxRssKiB = 0;
};

// Bytes of memory touched and given back before each command (--warm).
std::uint64_t gWarm = 0;

// This virtual machine hands memory it has not used for a while back to its
// host, and the first use of such memory is slow: whichever command came
// after others had taken the memory freed last would pay for it. Memory
// touched and freed just before each command puts them all on an equal
// footing.
void Warm()
{
    if (gWarm == 0) return;
    void* p = ::mmap(nullptr, gWarm, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) Fail("mmap");
    for (std::uint64_t i = 0; i < gWarm; i += 4096) static_cast<volatile char*>(p)[i] = 1;
    ::munmap(p, gWarm);
}

// Runs args (no shell unless args says so) with its output in log; fails
// unless it exits 0.
Measure Run(const std::vector<std::string>& args, const std::string& log)
{
    Warm();
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4");
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.maxRssKiB = usage.ru_maxrss;
    m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string text;
        if (FILE* f = std::fopen(log.c_str(), "r")) {
            char buffer[4096];
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
            text.assign(buffer, n);
            std::fclose(f);
        }
        Fail("failed: " + args.back() + "\n" + text);
    }
    return m;
}

Measure Shell(const std::string& line, const std::string& log) { return Run({"sh", "-c", line}, log); }

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Row(const std::string& name, const std::vector<double>& ours, const std::vector<double>& theirs)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    char line[256];
    std::snprintf(line, sizeof line, "| %s | %.3f s | %.3f s | %.2f (%.2f to %.2f) |", name.c_str(), Median(ours),
                  Median(theirs), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    return line;
}

// files files of size bytes of random bytes below tree, a hundred to a folder.
void MakeTree(const fs::path& tree, int files, std::uint64_t size)
{
    std::mt19937_64 random(1);
    std::vector<std::uint64_t> block(std::min<std::uint64_t>(size, 1u << 20) / 8 + 1);
    for (int i = 0; i < files; ++i) {
        const fs::path sub = tree / ("d" + std::to_string(i / 100));
        if (i % 100 == 0) fs::create_directories(sub);
        const int fd = ::open((sub / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) Fail("create");
        for (std::uint64_t left = size; left > 0;) {
            for (std::uint64_t& w : block) w = random();
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size() * 8 - 8));
            if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) Fail("write");
            left -= n;
        }
        ::close(fd);
    }
}

struct Times {
    std::vector<double> copy, lockOurs, lockTheirs, restoreOurs, restoreTheirs;
    // rm of a copy of our age file, and that added to the flushed copy: a
    // restore also removes the age file, which cp -r has no part in.
    std::vector<double> removal, copyAndRemoval;
    long lockRss = 0, restoreRss = 0;
};

Times Scenario(const fs::path& dir, const std::string& cli, const std::string& key, const std::string& recipient,
               int rounds)
{
    const fs::path tree = dir / "Tree", ours = dir / "ours.tar.age", theirs = dir / "theirs.tar.age";
    const fs::path copy = dir / "copy", into = dir / "into", into2 = dir / "into2", spare = dir / "spare.tar.age";
    const std::string log = (dir / "log").string();
    Times t;
    for (int round = 0; round < rounds; ++round) {
        std::fprintf(stderr, "  round %d\n", round + 1);
        t.copy.push_back(Shell("cp -r " + Q(tree) + " " + Q(copy) + " && sync -f " + Q(copy), log).seconds);
        fs::remove_all(copy);

        const Measure lock = Run({cli, "encode", "-q", "-r", recipient, "-o", ours.string(), tree.string()}, log);
        t.lockOurs.push_back(lock.seconds);
        t.lockRss = std::max(t.lockRss, lock.maxRssKiB);
        t.lockTheirs.push_back(Shell("tar -c -C " + Q(dir) + " Tree | age -r " + recipient + " > " + Q(theirs) +
                                         " && sync " + Q(theirs),
                                     log)
                                   .seconds);

        Shell("cp " + Q(ours) + " " + Q(spare), log);
        t.removal.push_back(Run({"rm", spare.string()}, log).seconds);
        t.copyAndRemoval.push_back(t.copy.back() + t.removal.back());

        fs::create_directory(into);
        const Measure restore =
            Run({cli, "decode", "-q", "-i", key, "-o", (into / "Tree").string(), ours.string()}, log);
        t.restoreOurs.push_back(restore.seconds);
        t.restoreRss = std::max(t.restoreRss, restore.maxRssKiB);
        fs::create_directory(into2);
        t.restoreTheirs.push_back(
            Shell("age -d -i " + Q(key) + " " + Q(theirs) + " | tar -x -C " + Q(into2) + " && sync -f " + Q(into2),
                  log)
                .seconds);
        if (round == 0) {
            Shell("diff -r " + Q(tree) + " " + Q(into / "Tree"), log);
            Shell("diff -r " + Q(tree) + " " + Q(into2 / "Tree"), log);
        }
        fs::remove_all(into);
        fs::remove_all(into2);
        fs::remove(theirs);
        fs::remove(ours);
    }
    return t;
}

void Print(const std::string& title, const Times& t)
{
    std::printf("\n%s\n\n", title.c_str());
    std::printf("| step | ours | baseline | ratio, median (lowest to highest) |\n|---|---|---|---|\n");
    std::printf("%s\n%s\n%s\n%s\n%s\n", Row("lock vs tar + age", t.lockOurs, t.lockTheirs).c_str(),
                Row("restore vs age + tar", t.restoreOurs, t.restoreTheirs).c_str(),
                Row("lock vs flushed cp -r", t.lockOurs, t.copy).c_str(),
                Row("restore vs flushed cp -r", t.restoreOurs, t.copy).c_str(),
                Row("restore vs flushed cp -r + rm of the age file", t.restoreOurs, t.copyAndRemoval).c_str());
    std::printf("\nrm of a copy of the age file alone: %.3f s (median)\n", Median(t.removal));
    std::printf("\npeak memory of veilbox-cli: lock %.1f MiB, restore %.1f MiB (goal: under 16 MiB)\n",
                t.lockRss / 1024.0, t.restoreRss / 1024.0);
}

// A folder depth levels deep (Deep/d/d/...), a small file at each level,
// locked by tar and age, then restored by veilbox-cli: the processor time of
// the restore at two depths. When each entry costs the same at any depth,
// the time grows with the number of entries, about as the depths do.
void DeepScenario(const fs::path& dir, const std::string& cli, const std::string& key, const std::string& recipient,
                  int rounds, const std::vector<int>& depths)
{
    const std::string log = (dir / "log").string();
    std::vector<std::vector<double>> cpu(depths.size());
    for (std::size_t d = 0; d < depths.size(); ++d) {
        const fs::path sub = dir / ("depth" + std::to_string(depths[d]));
        fs::path level = sub / "Deep";
        fs::create_directories(level);
        for (int i = 0; i <= depths[d]; ++i) {
            if (i > 0) fs::create_directory(level /= "d");
            std::FILE* f = std::fopen((level / "f").c_str(), "wb");
            if (!f) Fail("create");
            std::fprintf(f, "%d\n", i);
            std::fclose(f);
        }
        const fs::path locked = sub / "deep.tar.age", spare = sub / "spare.tar.age";
        Shell("tar -c -C " + Q(sub) + " Deep | age -r " + recipient + " > " + Q(locked), log);
        for (int round = 0; round < rounds; ++round) {
            std::fprintf(stderr, "  depth %d, round %d\n", depths[d], round + 1);
            Shell("cp " + Q(locked) + " " + Q(spare), log);
            const fs::path into = sub / "into";
            fs::create_directory(into);
            cpu[d].push_back(Run({cli, "decode", "-q", "-i", key, "-o", (into / "Deep").string(), spare.string()}, log)
                                 .cpuSeconds);
            if (round == 0) Shell("diff -r " + Q(sub / "Deep") + " " + Q(into / "Deep"), log);
            fs::remove_all(into);
        }
        fs::remove_all(sub);
    }
    std::printf("\nrestore of a folder N levels deep (a file at each level): processor time\n\n");
    std::printf("| depth | processor time, median (lowest to highest) |\n|---|---|\n");
    for (std::size_t d = 0; d < depths.size(); ++d)
        std::printf("| %d | %.3f s (%.3f to %.3f) |\n", depths[d], Median(cpu[d]),
                    *std::min_element(cpu[d].begin(), cpu[d].end()), *std::max_element(cpu[d].begin(), cpu[d].end()));
    for (std::size_t d = 1; d < depths.size(); ++d)
        std::printf("\ndepth %d vs %d: processor time ratio %.2f (the depths' ratio: %.2f)\n", depths[d], depths[0],
                    Median(cpu[d]) / Median(cpu[0]), static_cast<double>(depths[d]) / depths[0]);
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        int smallFiles = 10000, largeFiles = 10, rounds = 3;
        std::uint64_t smallSize = 4096, largeSize = std::uint64_t{100} << 20;
        std::string only;
        fs::path where = fs::current_path();
        std::string cli = VEILBOX_BENCH_CLI_PATH;
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string opt = argv[i];
            const std::string value = argv[i + 1];
            if (opt == "--small-files") smallFiles = std::atoi(value.c_str());
            else if (opt == "--small-size") smallSize = std::strtoull(value.c_str(), nullptr, 10);
            else if (opt == "--large-files") largeFiles = std::atoi(value.c_str());
            else if (opt == "--large-size") largeSize = std::strtoull(value.c_str(), nullptr, 10);
            else if (opt == "--only") only = value;
            else if (opt == "--rounds") rounds = std::atoi(value.c_str());
            else if (opt == "--dir") where = value;
            else if (opt == "--cli") cli = value;
            else if (opt == "--warm") gWarm = std::strtoull(value.c_str(), nullptr, 10);
            else Fail("unknown option " + opt);
        }
        if (argc % 2 == 0) Fail("an option without its value");
        if (rounds < 3 || smallFiles < 1 || largeFiles < 1) Fail("at least 3 rounds and 1 file");
        if (!only.empty() && only != "small" && only != "large" && only != "deep")
            Fail("--only small, --only large or --only deep");
        std::string pattern = (fs::absolute(where) / "folder-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) Fail("mkdtemp");
        const fs::path dir = pattern;
        struct Cleanup {
            fs::path dir;
            ~Cleanup()
            {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } cleanup{dir};

        const std::string key = (dir / "key").string();
        Shell("age-keygen -o " + Q(key), (dir / "log").string());
        std::string recipient;
        {
            const std::string line = "age-keygen -y " + Q(key);
            FILE* p = ::popen(line.c_str(), "r");
            char buffer[256] = {};
            if (!p || !std::fgets(buffer, sizeof buffer, p)) Fail("age-keygen -y");
            ::pclose(p);
            recipient = buffer;
            while (!recipient.empty() && (recipient.back() == '\n' || recipient.back() == '\r')) recipient.pop_back();
        }

        char load[64] = {};
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            (void)!std::fgets(load, sizeof load, f);
            std::fclose(f);
        }
        std::printf("veilbox-cli %s; in %s; %d rounds; %llu bytes warmed before each command; load before: %s",
                    cli.c_str(), dir.c_str(), rounds, static_cast<unsigned long long>(gWarm), load);
        const std::vector<std::pair<std::string, std::pair<int, std::uint64_t>>> scenarios = {
            {"small", {smallFiles, smallSize}}, {"large", {largeFiles, largeSize}}};
        for (const auto& [name, shape] : scenarios) {
            if (!only.empty() && only != name) continue;
            const fs::path sub = dir / name;
            fs::create_directory(sub);
            std::fprintf(stderr, "%s: making %d files of %llu bytes\n", name.c_str(), shape.first,
                         static_cast<unsigned long long>(shape.second));
            MakeTree(sub / "Tree", shape.first, shape.second);
            ::sync();
            const Times t = Scenario(sub, cli, key, recipient, rounds);
            char title[128];
            std::snprintf(title, sizeof title, "%d files of %llu bytes", shape.first,
                          static_cast<unsigned long long>(shape.second));
            Print(title, t);
            fs::remove_all(sub);
        }
        if (only.empty() || only == "deep") DeepScenario(dir, cli, key, recipient, rounds, {300, 1200});
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            (void)!std::fgets(load, sizeof load, f);
            std::fclose(f);
        }
        std::printf("\nload after: %s", load);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veilbox_folder_bench: %s\n", e.what());
        return 1;
    }
}

// Folder lock and restore beside the same work done by the tools: a folder
// of many small files locked into an age file for an X25519 key (our walk
// and tar writer into our age writer, against "tar -c DIR | age -r KEY"),
// and restored (our age reader into our checked extraction, against
// "age -d -i KEY | tar -x"). Each of the four runs in a process of its own,
// started fresh, and each round runs them in that order after an untimed
// sync. A ratio compares ours with the tools' within its round; the table
// gives the median over the rounds and the lowest and highest. The peak
// resident memory of our processes is the highest over the rounds.
//
//   veilbox_folder_bench [--files N] [--size BYTES] [--rounds N] [--dir DIR]
//
// Defaults: 20000 files of 2048 bytes (in folders of 100), 3 rounds, the
// current directory. Needs age and tar on the PATH. Not a test: run by hand
// (cmake --build build --target veilbox_folder_bench).
#include <fcntl.h>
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
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "age/Decryptor.h"
#include "age/Encryptor.h"
#include "age/X25519.h"
#include "engine/detail/FolderArchive.h"
#include "platform/UniqueFd.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The child's work: lock DIR/Tree into FILE, or restore FILE into DIR, with
// the bench's own throwaway key from KEYFILE.
int Child(const std::string& mode, const std::string& dir, const std::string& file, const std::string& keyFile)
{
    age::SecretText key(256);
    const platform::UniqueFd k(::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t n = ::read(k.Get(), key.data(), key.size());
    if (n <= 0) return 3;
    key.resize(static_cast<std::size_t>(n));
    age::IdentityPtr identity;
    if (!age::ParseX25519Identity(age::View(key), identity).ok()) return 3;
    const platform::UniqueFd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (mode == "lock") {
        const platform::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        age::FdSink fileSink(out.Get());
        age::Encryptor encryptor(fileSink);
        age::EncryptOptions options;
        std::vector<age::RecipientPtr> recipients;
        if (!identity->Recipients(recipients).ok()) return 3;
        options.recipients = recipients;
        if (!encryptor.Begin(options).ok()) return 4;
        age::EncryptorSink sink(encryptor);
        const auto r = veilbox::folder::ArchiveFolder(parent.Get(), "Tree", sink);
        if (!r.ok() || !encryptor.Finish().ok()) return 5;
        return ::fsync(out.Get()) == 0 ? 0 : 6;
    }
    const platform::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    age::FdSource fileSource(in.Get());
    age::Decryptor decryptor(fileSource);
    age::DecryptOptions options;
    options.identities.push_back(identity);
    if (!decryptor.ReadHeader().ok() || !decryptor.Unlock(options).ok()) return 4;
    age::DecryptorSource source(decryptor);
    const auto r = veilbox::folder::RestoreFolder(source, parent.Get(), "Tree");
    return r.ok() ? 0 : 5;
}

struct Measure {
    double seconds = 0;
    long maxRssKiB = 0;
};

Measure Run(const std::vector<std::string>& args)
{
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) Fail("fork");
    if (pid == 0) {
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("failed: " + args.back());
    return m;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Row(const char* name, const std::vector<double>& ours, const std::vector<double>& theirs)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
    char line[256];
    std::snprintf(line, sizeof line, "| %s | %.3f s | %.3f s | %.2f (%.2f to %.2f) |", name, Median(ours),
                  Median(theirs), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                  *std::max_element(ratios.begin(), ratios.end()));
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc == 6 && std::string(argv[1]) == "--child") return Child(argv[2], argv[3], argv[4], argv[5]);
        int files = 20000, rounds = 3;
        std::size_t size = 2048;
        fs::path where = fs::current_path();
        for (int i = 1; i + 1 < argc; i += 2) {
            const std::string opt = argv[i];
            if (opt == "--files") files = std::atoi(argv[i + 1]);
            else if (opt == "--size") size = static_cast<std::size_t>(std::atoll(argv[i + 1]));
            else if (opt == "--rounds") rounds = std::atoi(argv[i + 1]);
            else if (opt == "--dir") where = argv[i + 1];
            else Fail("unknown option " + opt);
        }
        if (rounds < 3 || files < 1) Fail("at least 3 rounds and 1 file");
        std::string pattern = (where / "folder-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) Fail("mkdtemp");
        const fs::path dir = pattern;
        const std::string self = fs::read_symlink("/proc/self/exe").string();

        const auto identity = age::X25519Identity::Generate();
        if (!identity) Fail("key");
        const std::string recipient = identity->Recipient().Encode();
        const std::string key = (dir / "key").string();
        {
            const age::SecretText text = identity->Encode();
            const platform::UniqueFd k(::open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (::write(k.Get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) Fail("key file");
        }
        std::fprintf(stderr, "making %d files of %zu bytes in %s\n", files, size, dir.c_str());
        std::mt19937_64 random(1);
        std::string bytes(size, '\0');
        for (int i = 0; i < files; ++i) {
            const fs::path sub = dir / "Tree" / ("d" + std::to_string(i / 100));
            if (i % 100 == 0) fs::create_directories(sub);
            for (char& c : bytes) c = static_cast<char>(random());
            const platform::UniqueFd f(::open((sub / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT, 0644));
            if (::write(f.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Fail("write");
        }

        const std::string d = dir.string();
        const std::string ours = d + "/ours.tar.age", theirs = d + "/theirs.tar.age";
        std::vector<double> lockOurs, lockTheirs, restoreOurs, restoreTheirs;
        long lockRss = 0, restoreRss = 0;
        for (int round = 0; round < rounds; ++round) {
            std::fprintf(stderr, "round %d\n", round + 1);
            const Measure a = Run({self, "--child", "lock", d, ours, key});
            lockOurs.push_back(a.seconds);
            lockRss = std::max(lockRss, a.maxRssKiB);
            lockTheirs.push_back(Run({"sh", "-c",
                                      "tar -c -C '" + d + "' Tree | age -r " + recipient + " > '" + theirs +
                                          "' && sync -d '" + theirs + "'"})
                                     .seconds);
            fs::create_directory(dir / "into");
            const Measure b = Run({self, "--child", "restore", d + "/into", ours, key});
            restoreOurs.push_back(b.seconds);
            restoreRss = std::max(restoreRss, b.maxRssKiB);
            fs::create_directory(dir / "into2");
            restoreTheirs.push_back(Run({"sh", "-c",
                                         "age -d -i '" + key + "' '" + theirs + "' | tar -x -C '" + d +
                                             "/into2' && sync -f '" + d + "/into2'"})
                                        .seconds);
            fs::remove_all(dir / "into");
            fs::remove_all(dir / "into2");
        }
        std::printf("%d files of %zu bytes, %d rounds\n\n", files, size, rounds);
        std::printf("| step | ours | tar and age | ratio (lowest to highest) |\n|---|---|---|---|\n");
        std::printf("%s\n%s\n", Row("lock", lockOurs, lockTheirs).c_str(),
                    Row("restore", restoreOurs, restoreTheirs).c_str());
        std::printf("\npeak memory: lock %.1f MiB, restore %.1f MiB (limit 16 MiB: %s)\n", lockRss / 1024.0,
                    restoreRss / 1024.0, lockRss < 16 * 1024 && restoreRss < 16 * 1024 ? "within" : "OVER");
        fs::remove_all(dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veilbox_folder_bench: %s\n", e.what());
        return 1;
    }
}

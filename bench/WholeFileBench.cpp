// Whole-file timings: a plain copy flushed to disk (the floor), then a
// normal encode and its decode, an enhanced encode and its decode, each as
// a ratio to the copy, and the peak resident memory of the process.
//
//   veilbox_file_bench [size in bytes, default 1 GiB] [directory, default the temp directory]
//
// Not a test: run it by hand on a file system with room for three copies.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "FileCopy.h"
#include "Information.h"
#include "MxCripto.h"

namespace fs = std::filesystem;

namespace {

std::uint64_t Fnv1a(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<char> buf(1 << 20);
    std::uint64_t h = 1469598103934665603ull;
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    }
    return h;
}

void MakeFile(const fs::path& p, std::uint64_t size)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    std::vector<char> buf(1 << 20);
    std::uint64_t x = 88172645463325252ull;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& c : buf) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        const std::uint64_t n = std::min<std::uint64_t>(buf.size(), size - done);
        out.write(buf.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

double Seconds(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakRssKiB()
{
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;  // KiB on Linux
}

// The peak resident size since the last ResetPeak, from the kernel's
// high-water mark.
long HighWaterKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Starts a new high-water mark, so that the runs are measured without the
// set-up buffers.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
    const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    std::string pattern = (base / "veilbox-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path previous = fs::current_path();
    fs::current_path(dir);
    bool failed = false;
    platform::SetInformationHandler([&failed](const std::string& text) {
        std::fprintf(stderr, "engine message: %s\n", text.c_str());
        failed = true;
    });

    MakeFile("data", size);
    const std::uint64_t hash = Fnv1a("data");  // also leaves the file in the page cache
    const long rssSetUp = PeakRssKiB();
    ResetPeak();

    TMxCrypto crypto(nullptr);
    auto run = [&](char action, const char* in, const char* out) {
        crypto.SetFile_In(in);
        crypto.SetFile_Out(out);
        crypto.Execute(action);
    };

    const double copy = Seconds([] {
        if (!platform::CopyFile("data", "copy")) std::fprintf(stderr, "copy failed\n");
    });
    fs::remove("copy");

    crypto.SetEhnanced(false);
    const double encNormal = Seconds([&] { run('c', "data", "enc"); });
    const double decNormal = Seconds([&] { run('d', "enc", "data"); });
    crypto.SetEhnanced(true);
    const double encEnhanced = Seconds([&] { run('c', "data", "enc"); });
    const double decEnhanced = Seconds([&] { run('d', "enc", "data"); });

    const bool same = !failed && fs::exists("data") && Fnv1a("data") == hash;
    const long rssRuns = HighWaterKiB();

    std::printf("file size        %llu bytes\n", static_cast<unsigned long long>(size));
    std::printf("flushed copy     %8.3f s\n", copy);
    std::printf("encode normal    %8.3f s  %5.2f x copy\n", encNormal, encNormal / copy);
    std::printf("decode normal    %8.3f s  %5.2f x copy\n", decNormal, decNormal / copy);
    std::printf("encode enhanced  %8.3f s  %5.2f x copy\n", encEnhanced, encEnhanced / copy);
    std::printf("decode enhanced  %8.3f s  %5.2f x copy\n", decEnhanced, decEnhanced / copy);
    std::printf("peak RSS         %ld KiB during the copy and the four runs (%ld KiB with the set-up)\n", rssRuns,
                rssSetUp);
    std::printf("round trip       %s\n", same ? "identical" : "DIFFERENT");

    fs::current_path(previous);
    fs::remove_all(dir);
    return same ? 0 : 1;
}

// Replays files through the same checks as the fuzz target, with an ordinary
// main: every file under the given paths under the fixed settings, and each
// row of a MANIFEST found in a given directory under that row's keys.
// Exits non-zero when a check fails, when a path is missing, or when no
// decode succeeded (the checks of a successful decode would then never run).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DecodeChecks.h"
#include "tests/support/Helpers.h"

namespace fs = std::filesystem;
using decodecheck::Settings;
using testsupport::ReadAll;

namespace {

struct Tally {
    int runs = 0;
    int decoded = 0;
    int failed = 0;
};

void Replay(const decodecheck::PrivateDirectory& dir, const fs::path& file, const Settings& settings, Tally& tally)
{
    const decodecheck::Outcome outcome = decodecheck::CheckInput(dir, ReadAll(file), settings);
    ++tally.runs;
    if (outcome.decoded) ++tally.decoded;
    if (outcome.failures.empty()) return;
    ++tally.failed;
    std::printf("FAILED %s under %s:\n", file.c_str(), settings.label.c_str());
    for (const auto& f : outcome.failures) std::printf("  %s\n", f.c_str());
}

// MANIFEST columns: file, signature, password 1, offset 1, password 2,
// offset 2, then what the sample tests expect (not needed here).
void ReplayManifest(const decodecheck::PrivateDirectory& work, const fs::path& dir, Tally& tally)
{
    std::ifstream in(dir / "MANIFEST");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
        if (f.size() < 6) {
            std::printf("FAILED bad MANIFEST line: %s\n", line.c_str());
            ++tally.failed;
            continue;
        }
        Settings s{"its MANIFEST keys (" + f[1] + " " + f[2] + " " + f[3] + " " + f[4] + " " + f[5] + ")",
                   f[1], f[2], f[3], f[4], f[5], false};
        Replay(work, dir / f[0], s, tally);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    std::vector<fs::path> manifests;
    for (int i = 1; i < argc; ++i) {
        const fs::path p = fs::absolute(argv[i]);
        if (fs::is_regular_file(p)) {
            files.push_back(p);
        } else if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
            if (fs::is_regular_file(p / "MANIFEST")) manifests.push_back(p);
        } else {
            std::fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            return 2;
        }
    }

    Tally tally;
    {
        const decodecheck::PrivateDirectory dir;
        for (const auto& m : manifests) ReplayManifest(dir, m, tally);
        for (const auto& f : files)
            for (const auto& s : decodecheck::FixedSettings()) Replay(dir, f, s, tally);
    }
    std::printf("%zu files, %zu manifests: %d runs, %d decoded, %d refused, %d with failed checks\n", files.size(),
                manifests.size(), tally.runs, tally.decoded, tally.runs - tally.decoded, tally.failed);
    if (tally.decoded == 0) {
        std::printf("FAILED no input decoded, so the checks of a successful decode never ran\n");
        return 1;
    }
    return tally.failed == 0 ? 0 : 1;
}

// Replays files through the same checks as the age fuzz target, with an
// ordinary main: every file under the given paths. Exits non-zero when a
// check fails, when a path is missing, or when no input decoded (the checks
// of a successful decode would then never run).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "AgeChecks.h"
#include "tests/support/Helpers.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path p = argv[i];
        if (fs::is_regular_file(p)) {
            files.push_back(p);
        } else if (fs::is_directory(p)) {
            for (const auto& e : fs::recursive_directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            std::fprintf(stderr, "no such file or directory: %s\n", argv[i]);
            return 2;
        }
    }
    int decoded = 0, failed = 0;
    for (const auto& f : files) {
        const agecheck::Outcome o = agecheck::CheckInput(testsupport::ReadAll(f));
        if (o.decoded) ++decoded;
        if (o.failures.empty()) continue;
        ++failed;
        std::printf("FAILED %s:\n", f.c_str());
        for (const auto& why : o.failures) std::printf("  %s\n", why.c_str());
    }
    std::printf("%zu files: %d decoded, %zu refused, %d with failed checks\n", files.size(), decoded,
                files.size() - static_cast<std::size_t>(decoded), failed);
    if (decoded == 0) {
        std::printf("FAILED no input decoded, so the checks of a successful decode never ran\n");
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

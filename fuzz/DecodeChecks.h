#pragma once
// The checks that every byte string must pass when it is handed to the
// engine as a file: the probe, the owner reader, one stripped layer and a
// whole decode. Shared by the libFuzzer target and the replay program, so a
// saved crash input is judged exactly as the fuzzer judged it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace decodecheck {

// Engine settings an input is tried under; an unset field keeps the
// engine's default (the build's passwords and offsets, signature "LOCKE").
struct Settings {
    std::string label;
    std::optional<std::string> signature, password1, offset1, password2, offset2;
    bool security = false;
};

// A few fixed settings: the build's defaults, and the keys of the sample
// files (so that mutated samples still reach a successful decode), once
// with the zero overwrite on.
const std::vector<Settings>& FixedSettings();

struct Outcome {
    bool decoded = false;               // Execute('d') showed no message
    std::vector<std::string> failures;  // every check that did not hold; empty when all held
};

// A fresh owner-only directory under the temporary directory ($TMPDIR),
// removed with everything in it at the end.
class PrivateDirectory {
public:
    PrivateDirectory();
    ~PrivateDirectory();
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    const std::filesystem::path& Path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// Makes dir (which must be empty) the current directory, writes bytes there
// as a new owner-only file, runs it through the engine under settings,
// checks what is left, empties dir again and goes back to the previous
// current directory (the fuzzer's own relative paths stay valid).
Outcome CheckInput(const PrivateDirectory& dir, const std::string& bytes, const Settings& settings);

}  // namespace decodecheck

#pragma once
// What a run is, decided in one place: the window and veilbox-cli gather the
// user's choices, Plan turns them into the request a run carries out. The
// format of a decode (its input decides), the layered keys, the passphrase
// rules and the output's name are settled here and nowhere else.
#include <fcntl.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/FileIO.h"
#include "platform/UniqueFd.h"
#include "Run.h"

namespace veilbox {

// The output name both programs propose for input (a bare name):
// encode: NAME.Crypto (layers) or NAME.age (strong); decode: NAME for
// NAME.age or NAME.Crypto, empty when it ends with neither; upgrade:
// NAME.age for NAME.Crypto (or for NAME). A folder: encode NAME.tar.age;
// decode: the folder NAME for NAME.tar.age.
std::string ProposedName(Action action, Format format, const std::string& input, bool folder = false);

// What the user chose for one run, as typed.
struct Choice {
    Action action = Action::Encode;
    Format format = Format::Layers;  // encode: what to write; a decode follows its input
    int directory = AT_FDCWD;        // bare names resolve here
    std::string input;
    std::optional<std::string> output;  // none: the proposed name beside the input
    int inputFd = -1;                // strong runs: read instead of input (not closed)
    int outputFd = -1;               // strong runs: written instead of output (not closed)

    // The layered keys: the two passwords and the offsets they are derived
    // with (an empty offset stands for the build's default).
    std::string password1, password2;
    std::string offset1, offset2;
    std::string signature = kDefaultSignature;
    std::string owner;
    bool enhanced = false;
    bool security = false;

    bool backup = false;
    std::string backupDir, backupName;
    bool replaceOutput = true;
    bool replaceBackup = false;
    std::optional<platform::TFile::Identity> agreedOutput, agreedBackup;

    // Recipients, identities, armor, work factor and the passphrase of a
    // strong run or of an upgrade's age file.
    StrongSettings strong;

    ProgressHandler progress;
    const std::atomic<bool>* cancel = nullptr;
};

// The request that carries out choice. A named input (not a folder to
// lock) is opened here, once: what it is decides a decode's format and
// answers the callers' questions (RunRequest::found), and the run reads
// that open file. A layered run gets the keys derived from the passwords,
// a strong run none (its passphrase and keys are its own). earlier: a plan
// of the same choice made before (to ask for the passwords its findings
// call for), whose findings and open input are taken over, not sought
// again.
RunRequest Plan(const Choice& choice, const RunRequest* earlier = nullptr);

// Whether a decode of the age file input restores a folder: its name is
// NAME.tar.age, and the output, when named, is not the tar itself (NAME.tar).
bool RestoresFolder(const std::string& input, const std::optional<std::string>& output);

// The directory a run of a file works in (its scratch files and bare names),
// opened by its path: a run never depends on the process's working
// directory. Not valid, with errno set, when it cannot be opened.
platform::UniqueFd OpenRunDirectory(const std::string& path);

// The three keys of a layered run from the passwords and offsets.
struct LayerKeys {
    std::string key1, key2, middleKey;
};
LayerKeys DeriveLayerKeys(const std::string& password1, const std::string& password2, const std::string& offset1,
                          const std::string& offset2);

}  // namespace veilbox

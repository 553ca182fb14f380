// The one place that turns what the user chose into a run's request.
#include "Plan.h"

#include <string>

#include "engine/detail/Checks.h"
#include "engine/layered/Key.h"
#include "VeilboxDefaults.h"

namespace veilbox {
namespace {

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string WithoutSuffix(const std::string& text, const std::string& suffix)
{
    return EndsWith(text, suffix) ? text.substr(0, text.size() - suffix.size()) : std::string();
}

// An offset as the component keeps it: at most 20 characters, the build's
// default for an empty one.
std::string OffsetOrDefault(const std::string& offset, const char* fallback)
{
    const std::string cut = offset.substr(0, layered::kMaxOffsetLength);
    return cut.empty() ? std::string(fallback) : cut;
}

std::string LayerKey(const std::string& offset, const std::string& password)
{
    std::string key = layered::DeriveKey(offset, password);
    if (key.size() > layered::kMaxKeyLength) key.resize(layered::kMaxKeyLength);
    return key;
}

}  // namespace

std::string ProposedName(Action action, Format format, const std::string& input, bool folder)
{
    switch (action) {
    case Action::Encode:
        if (folder) return input + ".tar.age";
        return input + (format == Format::Strong ? ".age" : ".Crypto");
    case Action::Decode: {
        if (folder) return WithoutSuffix(input, ".tar.age");
        const std::string plain = WithoutSuffix(input, ".age");
        return plain.empty() ? WithoutSuffix(input, ".Crypto") : plain;
    }
    case Action::Upgrade: {
        const std::string plain = WithoutSuffix(input, ".Crypto");
        return (plain.empty() ? input : plain) + ".age";
    }
    }
    return std::string();
}

std::string ProposedOutputName(const std::string& inputName)
{
    return ProposedName(Action::Encode, Format::Layers, inputName);
}

std::string ProposedBackupName(const std::string& inputName) { return inputName + ".Backup"; }

std::string DecodedName(const std::string& lockedName) { return WithoutSuffix(lockedName, ".Crypto"); }

LayerKeys DeriveLayerKeys(const std::string& password1, const std::string& password2, const std::string& offset1,
                          const std::string& offset2)
{
    const std::string second = OffsetOrDefault(offset2, VEILBOX_DEFAULT_OFFSET2);
    return {LayerKey(OffsetOrDefault(offset1, VEILBOX_DEFAULT_OFFSET1), password1), LayerKey(second, password2),
            layered::MiddleKey(second)};
}

bool RestoresFolder(const std::string& input, const std::optional<std::string>& output)
{
    return !WithoutSuffix(platform::BaseOf(input), ".tar.age").empty() && (!output || !EndsWith(*output, ".tar"));
}

platform::UniqueFd OpenRunDirectory(const std::string& path)
{
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

RunRequest Plan(const Choice& c, const RunRequest* earlier)
{
    RunRequest r;
    r.action = c.action;
    r.directory = c.directory;
    r.input = c.input;
    r.inputFd = c.inputFd;
    r.outputFd = c.outputFd;
    r.signature = c.signature;
    r.owner = c.owner;
    r.enhanced = c.enhanced;
    r.security = c.security;
    r.backup = c.backup;
    r.backupDir = c.backupDir;
    r.backupName = c.backupName;
    r.replaceOutput = c.replaceOutput;
    r.replaceBackup = c.replaceBackup;
    r.agreedOutput = c.agreedOutput;
    r.agreedBackup = c.agreedBackup;
    r.progress = c.progress;
    r.cancel = c.cancel;

    // A folder's lock: an encode of a directory (never through a link to
    // one), read as a tree.
    const bool folderLock = c.action == Action::Encode && c.inputFd < 0 &&
                            platform::KindOf(c.input, c.directory) == platform::EntryKind::Directory;

    // The input, opened once: what it is answers the callers' questions,
    // and the run reads that open file. An earlier plan's is taken over,
    // not looked at again.
    if (earlier) {
        r.found = earlier->found;
        r.opened = earlier->opened;
    } else if (c.inputFd < 0 && !folderLock) {
        detail::TInput input(r);
        r.found.probed = true;
        r.found.probe = input.Sniff();
        r.found.takesPassphrase = c.action == Action::Decode && input.TakesPassphrase();
        r.opened = input.Held();
    }

    // The format: what an encode was asked to write, what a decode's input
    // is. A descriptor carries an age file only.
    r.format = c.format;
    if (c.inputFd >= 0 || c.outputFd >= 0)
        r.format = Format::Strong;
    else if (earlier && c.action == Action::Decode)
        r.format = earlier->format;
    else if (r.found.probed && c.action == Action::Decode)
        r.format = r.found.probe.strong || r.found.probe.damagedAge ? Format::Strong : Format::Layers;
    const bool strong = c.action != Action::Upgrade && r.format == Format::Strong;

    // The layers open and close with keys derived from the passwords. An
    // age file takes only the passphrase and keys given, never the layer
    // keys: passwords of at most 6 characters are no passphrase, and a run
    // given none is refused.
    const LayerKeys keys = DeriveLayerKeys(c.password1, c.password2, c.offset1, c.offset2);
    if (strong || c.action == Action::Upgrade) r.strong = c.strong;
    if (!strong) {
        r.key1 = keys.key1;
        r.key2 = keys.key2;
        r.middleKey = keys.middleKey;
    }

    // A folder: a lock of a directory, or a decode of NAME.tar.age into a
    // folder, unless the tar itself is asked for (an output named
    // NAME.tar, or a descriptor).
    if (c.action == Action::Encode)
        r.folder = folderLock;
    else if (c.action == Action::Decode && strong && c.outputFd < 0 && c.inputFd < 0)
        r.folder = RestoresFolder(c.input, c.output);

    if (c.output) {
        r.output = *c.output;
    } else {
        // Beside the input.
        const std::size_t slash = c.input.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : c.input.substr(0, slash + 1);
        const std::string proposed = ProposedName(c.action, r.format, c.input.substr(folder.size()), r.folder);
        r.output = proposed.empty() ? std::string() : folder + proposed;
    }
    r.found.outputExists = c.outputFd < 0 && !r.output.empty() &&
                           platform::KindOf(r.output, c.directory) != platform::EntryKind::Missing;
    return r;
}

}  // namespace veilbox

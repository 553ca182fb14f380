#pragma once
// One encode or decode as a value: a request that carries everything the run
// needs (its directory, names, keys, options, progress and cancel token), and
// a result that says what happened. Nothing here shows a message; Describe
// turns a result into the component's texts.
#include <fcntl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "age/Keys.h"

namespace veilbox {

namespace detail {
struct TOpenedInput;
}

// The kind of run. Upgrade decodes a layered file straight into an age file,
// its layers stripped in memory: neither a layer's bytes nor the plain bytes
// reach the disk.
enum class Action { Encode, Decode, Upgrade };

// What an encode writes: the keyed layers, or an age v1 file that keeps the
// contents private. A decode reads whichever the input is.
enum class Format { Layers, Strong };

// The settings of a strong run: a passphrase, or keys, or both (a decode
// tries the identities first). A run given none of them is refused: the
// layer keys never become a passphrase.
struct StrongSettings {
    // Encode and upgrade: for these instead of a passphrase. They may all be
    // other people's keys, so an input locked for them alone is kept.
    std::vector<age::RecipientPtr> recipients;
    // Decode: tried before the passphrase. Encode and upgrade: the user's
    // own keys; the file is locked for the recipients of each as well, and
    // since the user can open it, the input goes.
    std::vector<age::IdentityPtr> identities;
    bool armor = false;  // encode: ASCII armor
    // The scrypt work factor of a passphrase encode. Only tests lower it, to
    // stay fast; decode accepts up to the format's limit whatever this says.
    int workFactor = age::kDefaultWorkFactor;
    // The age file's passphrase (an upgrade's keys open only its layers:
    // passwords of at most 6 characters that any copy of the layered file
    // gives away never become it). Held so that no copy of it stays behind
    // in freed memory.
    age::SecretBytes passphrase;
};

enum class Outcome {
    Done,              // the output has its name (see the notices for the input and the backup)
    Cancelled,         // the input and any existing output are as they were
    Busy,              // another run holds the directory
    DirectoryUnusable, // the run's directory cannot be opened or locked (error)
    InputMissing,
    InputLocked,       // encode: the input already carries the signature
    InputNotLocked,    // decode: the input does not carry it
    InputDenied,       // the input cannot be opened for reading and writing
    NotRegular,        // role's file is a link, device, pipe, socket or directory (kind)
    HasLinks,          // the input has several names (links)
    IsScratchFile,     // role's file is one of this directory's scratch files (other)
    BearsScratchName,  // role's file is named like a scratch file (other)
    ScratchPresent,    // a file bears a scratch name in the run's directory (file)
    OutputIsInput,
    BackupIsOutput,
    OutputExists,      // replacing it was not agreed to
    OutputReadOnly,    // the existing output cannot be written
    BackupExists,      // replacing it was not agreed to
    BackupDirUnsafe,   // the backup directory is a link owned by another user (file)
    BackupFailed,      // encode: no backup copy, so nothing was encoded (problem)
    OutputNameTaken,   // a file took the free output name during the run
    OutputNameChanged, // the file agreed to be replaced was replaced or removed meanwhile
    WrongKey,
    NoIdentity,        // strong decode: no identity given opens the file and it takes no passphrase
    KeyUnusable,       // strong decode: a key given proved damaged once opened with its passphrase (cause)
    NoNewKey,          // upgrade: no passphrase, recipient or identity for the age file
    NoKey,             // strong encode, decode: no passphrase, recipient or identity was given
    Damaged,           // decode: the input is shorter than its layers claim, or a strong file fails its checks (cause)
    Unsupported,       // strong decode: the file asks for more work, or has a longer header, than is accepted (cause)
    TooManyRecipients, // strong encode, upgrade: more than an age file's header can hold for a reader (recipients)
    IoFailed,          // cause
    // Folders (DIR.tar.age).
    EntryUnsupported,  // lock: an entry of the folder is a device, pipe, socket or outward link (file, kind)
    EntryChanged,      // lock: a file of the folder changed while it was read (file)
    ArchiveRefused,    // restore: an entry cannot be restored safely, or no tar can be read (file, cause)
    FolderExists,      // restore: a file or folder bears the restored folder's name (file)
    FolderNotStrong,   // lock: a folder is locked into an age file only; a layered file holds one file
    // A batch's decode: the input's name ends with neither .Crypto nor
    // .age, so no output name is proposed for it; the batch does not run it.
    NoOutputName,
    FolderBackup,      // lock: a backup copy is of a file; a folder has none
};

// Which of the run's names an outcome is about.
enum class Role { Input, Output, Backup };

// Why a backup copy was not made.
enum class BackupProblem { Unknown, UnsafeDirectory, NameExists, NameTaken, SameAsInput };

// An error as it happened: the error number of the file layer (0 when the
// error did not come from it), the file it concerns and its text.
struct Cause {
    int error = 0;
    std::string file;
    std::string text;
};

// A promise not kept on a run whose output was written, or the input kept
// by the rule that the user must be able to open the output.
struct Notice {
    enum class Kind {
        InputChanged,     // the input changed during the run, so it was kept
        InputUnchecked,   // the input could not be checked, so it was kept (cause)
        WipeFailed,       // overwriting the input failed; kept, maybe partly zeroed (cause)
        InputNotDeleted,  // the input could not be deleted (cause; error -1: it was moved or replaced)
        BackupNotMade,    // decode: no backup copy, so the input was kept (problem)
        // A strong encode or upgrade for recipients alone: none of them is
        // known to be the user's, who might not open the output, so the
        // input was kept. The rule, not a failure.
        KeptForOthers,
        // A folder's lock: an entry that appeared or changed after the
        // archive read it, or that has other names, stayed (with the
        // folders above it).
        FolderEntryKept,
        // An unexpected failure (cause) stopped the run after the output
        // took its name, before it was done with the input.
        Unfinished,
    };
    Kind kind = Kind::InputChanged;
    std::string file;
    Cause cause;
    BackupProblem problem = BackupProblem::Unknown;
    std::string problemFile;  // the directory of an unsafe backup directory
    bool wiped = false;       // the input kept is all zeros
    bool mountPoint = false;  // InputNotDeleted: a folder of a locked folder is a mount point
};

// The state of a file as the probe sees it, with no side effect.
enum class FileStatus { Free = 0, Locked = 1, Denied = 2, Missing = 3 };
struct ProbeResult {
    FileStatus state = FileStatus::Missing;
    bool enhanced = false;  // locked: the marker says three layers
    bool strong = false;    // locked: an age file (binary or armored); it has no owner
    bool folder = false;    // locked: an age file named NAME.tar.age, which restores the folder NAME (Probe only)
    // Free: the file starts like an age file whose first line is damaged;
    // a decode takes it for one (and refuses it as damaged).
    bool damagedAge = false;
    std::string owner;      // locked: the owner text of the outer layer
    bool ownerReadable = false;
    // Denied: the file opened, but it holds fewer bytes than a head (0 to
    // 5). Such a file encodes like any other; nothing can decode it.
    bool shorterThanHead = false;
};
// The signature a layered file starts with unless the user set another.
inline constexpr char kDefaultSignature[] = "LOCKE";

using ProgressHandler = std::function<bool(std::uint64_t done, std::uint64_t total)>;

struct RunRequest {
    Action action = Action::Encode;
    int directory = AT_FDCWD;  // scratch files live and bare names resolve here
    std::string input, output;  // relative to directory unless absolute

    std::string key1, key2, middleKey;  // the keys of the inner, outer and middle layer
    std::string signature = kDefaultSignature;
    std::string owner;       // the owner text; padded for the field as the component does
    bool enhanced = false;   // encode: three layers; decode: the input's marker decides
    bool security = false;   // overwrite the input with zeros before deleting it

    bool backup = false;
    std::string backupDir;   // joined to backupName as it stands
    std::string backupName;
    bool replaceOutput = true;   // an existing output may be replaced
    bool replaceBackup = false;  // an existing backup may be replaced
    // When set, the replacing agreed to is of this file only: the one that
    // bore the name when the user was asked (the asker holds it open, so
    // its identity cannot pass to another file). Another file found there
    // is not replaced.
    std::optional<platform::TFile::Identity> agreedOutput;
    std::optional<platform::TFile::Identity> agreedBackup;

    Format format = Format::Layers;  // encode; a decode follows the input
    StrongSettings strong;
    // Strong encodes and decodes only: an open descriptor read instead of
    // the input file or written instead of the output file (not closed by
    // the run). A run that reads one deletes nothing; a run that writes one
    // keeps the input, as nothing can tell that the bytes reached their end,
    // and so only reads it. Waits on either end when platform::WakeWaits is
    // called (a signal), which cancels the run.
    int inputFd = -1;
    int outputFd = -1;
    // A folder run: an encode reads the folder input (a directory) into
    // an age file holding its tar; a decode restores the tar an age file
    // holds as a folder, output being the name for an archive without one
    // top folder.
    bool folder = false;

    ProgressHandler progress;                    // may be empty
    const std::atomic<bool>* cancel = nullptr;   // this run's token

    // What the plan found when it opened the input, for the questions the
    // callers ask before the run (which password, whether to replace):
    // the run itself goes by what it reads.
    struct Found {
        bool probed = false;    // the plan looked at a named input (not a folder's)
        ProbeResult probe;      // as its open file showed it
        bool takesPassphrase = false;  // decode: an age file locked with a passphrase
        bool outputExists = false;     // a named output: something bears its name
    } found;
    // The input as the plan opened it, shared by the request's copies: Check
    // and Run read that open file, after making sure that its name still
    // names it unchanged, and open it themselves only when it does not.
    std::shared_ptr<detail::TOpenedInput> opened;

    std::string BackupTarget() const { return backupDir + backupName; }
};

// An outcome, the file it is about, and the details some outcomes carry:
// what a run's result holds, and what a step that ends a run early returns
// (detail::Stop), so that one becomes the other by assignment.
struct Ending {
    Outcome outcome = Outcome::Done;
    std::string file;          // the file the outcome is about, as named in the request
    Role role = Role::Input;
    std::string other;         // the scratch file an IsScratchFile/BearsScratchName name is
    platform::EntryKind kind = platform::EntryKind::Missing;  // NotRegular
    std::uint64_t links = 0;   // HasLinks
    Cause cause;               // IoFailed, DirectoryUnusable, Damaged
    std::size_t recipients = 0;  // TooManyRecipients: how many were given
    BackupProblem problem = BackupProblem::Unknown;  // BackupFailed
    std::string problemFile;
    // A folder restore that did not finish: the scratch folder it could not
    // remove, beside the output, and why (error and text).
    Cause leftover;
};

struct RunResult : Ending {
    Action action = Action::Encode;
    int error = 0;             // DirectoryUnusable, IoFailed: the file layer's number
    std::vector<Notice> notices;

    // The names of the run, for the texts.
    std::string input, output, backup;
    // A run that did not do all it was asked looks at its input's name as it
    // ends: true when the name no longer refers to the file the run read
    // (another program deleted, moved or replaced it meanwhile), so that no
    // text calls that input kept.
    bool inputGone = false;
    // The input was read from a descriptor, or the output written to one
    // (standard input and output); released counts the bytes that went to
    // the output descriptor, which no failure or cancel can take back.
    bool inputStream = false;
    bool outputStream = false;
    std::uint64_t released = 0;
    // A folder run (RunRequest::folder): a lock's input is a folder.
    bool folder = false;

    // What the run learnt that the component keeps: the input's marker when
    // the input was locked (enhanced), and the owner text as the layers
    // carry it once a layer was written.
    bool probedLocked = false;
    bool probedEnhanced = false;
    bool strong = false;  // the run read or wrote an age file
    bool ownerWritten = false;
    std::string owner;

    // Whether the output was written and took its name.
    bool OutputWritten() const { return outcome == Outcome::Done; }
    // Everything asked was done: output written, input deleted, backup made.
    bool Complete() const { return outcome == Outcome::Done && notices.empty(); }
    // The output was written and no promise was broken: the input is gone,
    // or it was kept only because the user might not open the output.
    bool Succeeded() const
    {
        if (outcome != Outcome::Done) return false;
        for (const Notice& n : notices)
            if (n.kind != Notice::Kind::KeptForOthers) return false;
        return true;
    }
};

// Never throws: a failure the run did not expect (an allocation that
// failed, say) ends it as IoFailed (cause) like any other, after it let go
// of everything it held (scratch files, pending files, the directory lock).
RunResult Run(const RunRequest& request);
// The refusals a run of request would make before any work, as far as the
// names and the files as they are now tell them (another run holding the
// directory included), with no side effect but the directory lock taken
// while it looks: the outcome is Done when none applies. For asking no
// password for a run that would be refused; the run itself checks
// everything again. Never throws, as Run.
RunResult Check(const RunRequest& request);

// The component's text for a result; empty for a complete run.
std::string Describe(const RunResult& result);
// The words of a refusal of the strong format's library about the keys a
// run uses, with the names it carries (an identity file's, as the window
// names one that could not be opened); what a result's cause says of it.
std::string Describe(const age::Status& status);

// A name from the disk or an archive as a message shows it. A name in valid
// UTF-8 with no control character is left as it is (ShownName) or put in
// double quotes (QuotedName, with its quotes and backslashes escaped); any
// other is written in the shell's quoting that ls and rm use on a terminal,
// 'a'$'\n''b' and $'\351' for a byte that is not UTF-8, which cannot forge a
// line or send a terminal sequence and pastes back into a shell as the name.
std::string ShownName(const std::string& name);
std::string QuotedName(const std::string& name);

// The runs of a batch: several files, each run as it would be alone, one
// after the other. results holds one result for each file run to its end,
// in order. Fewer than count: the batch was cancelled after the last of
// them, or (not cancelled) the next file's run broke off with an error
// that is told on its own.
struct BatchReport {
    Action action = Action::Encode;
    std::size_t count = 0;
    std::vector<RunResult> results;
    bool cancelled = false;
};
// What became of each file of a batch: done, kept as it was (a rule or
// the user's choice left it alone) or failed.
enum class BatchFate { Done, Kept, Failed };
BatchFate FateOf(const RunResult& result);
// The summary of a batch: the counts, then a line for each file that was
// not simply done, with its reason in the words of describe (Describe when
// empty; the window tells some outcomes in its own words).
std::string DescribeBatch(const BatchReport& report,
                          const std::function<std::string(const RunResult&)>& describe = {});

// The file is opened for reading and writing, as a run that may overwrite or
// delete it needs, so a read-only file is Denied; with readOnly, for a run
// that keeps its input, it is opened for reading only.
ProbeResult Probe(int directory, const std::string& name, const std::string& signature, bool readOnly = false);
// The same for a file already open, read from its start and left there.
ProbeResult ProbeOpen(platform::TFile& file, const std::string& signature);

// The names both programs propose for an input's output and backup.
std::string ProposedOutputName(const std::string& inputName);  // NAME.Crypto
std::string ProposedBackupName(const std::string& inputName);  // NAME.Backup
// NAME for NAME.Crypto; empty when the name does not end so.
std::string DecodedName(const std::string& lockedName);

// A cancel for runs under way that a signal handler may call: runs that start
// later do not see it.
void CancelRunsUnderWay() noexcept;

}  // namespace veilbox

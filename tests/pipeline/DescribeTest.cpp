// The one place where wording is checked: every outcome and notice of a run
// against the component's texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "age/Age.h"
#include "platform/InOutError.h"
#include "engine/MxCripto.h"
#include "engine/Run.h"
#include "engine/detail/FolderArchive.h"
#include "tests/support/TestSupport.h"
#include "engine/Strength.h"

namespace {

using veilbox::Action;
using veilbox::BackupProblem;
using veilbox::Notice;
using veilbox::Outcome;
using veilbox::Role;
using veilbox::RunResult;
using platform::EntryKind;

// Fills in a run with fixed names, so that a row sets just what matters to it. The file is the one
// the outcome is about, by default the input; the action decides between wordings such as
// "Encoding failed" and "Decoding failed".
RunResult Result(Action action, Outcome outcome, const std::string& file = "in")
{
    RunResult r;
    r.action = action;
    r.outcome = outcome;
    r.file = file;
    r.input = "in";
    r.output = "out";
    r.backup = "bk/in.Backup";
    return r;
}

// Takes the text from the standard table for the number, as a failure in the file layer would
// carry it. Rows that need another text, or none, build the cause by hand.
veilbox::Cause IoCause(int error, const std::string& file)
{
    return {error, file, EInOutError::StandardText(error)};
}

// One expectation: a label that names the row when it fails, the run as data, and the exact text
// Describe must give for it.
struct TextRow {
    const char* what;
    RunResult result;
    std::string text;
};

// Within a block one result is changed step by step and added after each change, so fields carry
// over from row to row. Moving or inserting a row there can change what the later ones describe; a
// flag set for one row has to be cleared by hand before the next.
std::vector<TextRow> Rows()
{
    std::vector<TextRow> rows;
    // The result is taken by value: the row keeps the state of that moment, and later changes to
    // the caller's variable do not reach it.
    auto add = [&rows](const char* what, RunResult r, std::string text) { rows.push_back({what, r, text}); };
    const Action E = Action::Encode;
    const Action D = Action::Decode;

    // A run that did all it was asked has an empty text, which is how a caller can tell that there
    // is nothing to show.
    add("done", Result(E, Outcome::Done, "out"), "");
    add("locked", Result(E, Outcome::InputLocked), "File Locked!");
    add("not locked", Result(D, Outcome::InputNotLocked), "File not Locked");
    add("missing", Result(D, Outcome::InputMissing), "File not exist!");
    add("denied", Result(E, Outcome::InputDenied), "Probably Read Only file!");
    add("wrong key", Result(D, Outcome::WrongKey), "Password incorrect");
    add("busy", Result(E, Outcome::Busy, "."),
        "Another Veilbox run is using this directory. Wait until it has finished, then try again.");
    {
        RunResult r = Result(E, Outcome::DirectoryUnusable, ".");
        // The file "." is worded as "The current directory", any other path as a quoted folder
        // name. The reason in brackets comes from the cause in both.
        r.cause = IoCause(ioerr::AccessDenied, ".");
        add("directory unusable", r, "The current directory cannot be used (File access denied). Nothing was done.");
        r.file = "/home/ann/locked";
        add("another directory unusable", r,
            "The folder \"/home/ann/locked\" cannot be used (File access denied). Nothing was done.");
    }
    add("cancelled", Result(D, Outcome::Cancelled),
        "Cancelled. The input file \"in\" was kept as it was, and \"out\" was not written.");
    {
        // Two names take part: the file as the user gave it, and in "other" the scratch file it
        // turns out to be. Both are shown, since "sub/../Ghost1" does not look like "Ghost1" at
        // first sight.
        RunResult r = Result(E, Outcome::IsScratchFile, "sub/../Ghost1");
        r.role = Role::Output;
        r.other = "Ghost1";
        add("output is a scratch file", r,
            "The output file \"sub/../Ghost1\" is the scratch file \"Ghost1\" that every run writes and deletes. "
            "Choose another name.");
        // Here the file lies in another directory and merely has the name of a scratch file, so
        // the danger is a different run in that directory. The role switches the wording from
        // output to backup.
        r.role = Role::Backup;
        r.file = "bk/Ghost3";
        r.other = "Ghost3";
        r.outcome = Outcome::BearsScratchName;
        add("backup bears a scratch name", r,
            "The backup file \"bk/Ghost3\" bears the name \"Ghost3\", which every run uses for a scratch file in its "
            "directory: another run could overwrite or delete it. Choose another name.");
    }
    add("scratch present", Result(E, Outcome::ScratchPresent, "Ghost2"),
        "A file named \"Ghost2\" is in the current directory, maybe left by an interrupted run. Veilbox uses that "
        "name for its scratch files: move or rename it, then try again. In a directory where you cannot rename "
        "files, copy the input file to a directory of your own and run there.");
    add("output is input", Result(E, Outcome::OutputIsInput, "out"),
        "The output file \"out\" is the input file: the input is deleted after the run. Choose another output name.");
    add("backup is output", Result(E, Outcome::BackupIsOutput, "bk/in.Backup"),
        "The backup file \"bk/in.Backup\" is the output file. Choose another backup name.");
    {
        // The kind picks the sentence: a directory and a symbolic link have their own, while pipe,
        // device and socket share one that ends in "not a regular file". The link gets advice in
        // place of "Nothing was done."
        RunResult r = Result(E, Outcome::NotRegular);
        r.kind = EntryKind::Directory;
        add("input directory", r, "The input file \"in\" is a directory. Nothing was done.");
        r.kind = EntryKind::SymbolicLink;
        add("input link", r, "The input file \"in\" is a symbolic link; choose the file it points to.");
        r.kind = EntryKind::Fifo;
        add("input pipe", r, "The input file \"in\" is a named pipe, not a regular file. Nothing was done.");
        r.kind = EntryKind::Device;
        add("input device", r, "The input file \"in\" is a device, not a regular file. Nothing was done.");
        r.kind = EntryKind::Socket;
        add("input socket", r, "The input file \"in\" is a socket, not a regular file. Nothing was done.");
        // The same kinds read differently for an output, where the point is that only a regular
        // file is replaced and the way out is another name.
        r.role = Role::Output;
        r.file = "out";
        r.kind = EntryKind::Directory;
        add("output directory", r, "The output file \"out\" is a directory; only a regular file is replaced. "
                                   "Choose another name.");
        r.kind = EntryKind::Device;
        add("output device", r, "The output file \"out\" is a device; only a regular file is replaced. "
                                "Choose another name.");
    }
    {
        // The count includes the input's own name: 3 means two others. Those would still reach the
        // old contents after the input is gone, plain ones after an encode and locked ones after a
        // decode, so the action chooses the word.
        RunResult r = Result(E, Outcome::HasLinks);
        r.links = 3;
        add("links, encode", r, "The input file \"in\" has 3 names; the other names would keep the plain contents. "
                                "Remove them or copy the file first.");
        r.action = D;
        add("links, decode", r, "The input file \"in\" has 3 names; the other names would keep the locked contents. "
                                "Remove them or copy the file first.");
    }
    add("output exists", Result(E, Outcome::OutputExists, "out"),
        "The output file \"out\" exists and replacing it was not agreed to. Nothing was done.");
    add("backup exists", Result(E, Outcome::BackupExists, "bk/in.Backup"),
        "The backup file \"bk/in.Backup\" exists and replacing it was not agreed to. Nothing was done.");
    {
        // The problem is told in two frames. Refused beforehand, it ends the run with "Nothing was
        // done."; as a failed copy, in the next row, the same phrase stands in brackets after the
        // names of both files.
        RunResult r = Result(E, Outcome::BackupDirUnsafe, "bk");
        r.problem = BackupProblem::UnsafeDirectory;
        r.problemFile = "bk";
        add("backup directory unsafe", r,
            "No backup copy can be made: the backup directory \"bk\" is a symbolic link owned by another user. "
            "Nothing was done.");
        r.outcome = Outcome::BackupFailed;
        add("backup failed: unsafe", r,
            "The backup copy of \"in\" could not be made at \"bk/in.Backup\" (the backup directory \"bk\" is a "
            "symbolic link owned by another user). Nothing was encoded; the input file was left as it was.");
        r.problem = BackupProblem::NameExists;
        add("backup failed: exists", r,
            "The backup copy of \"in\" could not be made at \"bk/in.Backup\" (a file of that name exists). Nothing "
            "was encoded; the input file was left as it was.");
        r.problem = BackupProblem::NameTaken;
        add("backup failed: taken", r,
            "The backup copy of \"in\" could not be made at \"bk/in.Backup\" (another file took that name "
            "meanwhile). Nothing was encoded; the input file was left as it was.");
        // With no known reason the brackets go away altogether instead of standing empty.
        r.problem = BackupProblem::Unknown;
        add("backup failed", r,
            "The backup copy of \"in\" could not be made at \"bk/in.Backup\". Nothing was encoded; the input file "
            "was left as it was.");
    }
    {
        // A folder's lock names the folder where a file's run names its input.
        RunResult r = Result(E, Outcome::Cancelled);
        // The flag changes the noun for the source in the rows that follow, from "input file" to
        // "folder", as long as the action is an encode.
        r.folder = true;
        add("folder lock cancelled", r, "Cancelled. The folder \"in\" was kept as it was, and \"out\" was not written.");
        r.outcome = Outcome::IoFailed;
        r.cause = IoCause(ioerr::DiskFull, "out");
        add("folder lock failed", r, "Encoding failed (\"out\": Disk full). The folder was left as it was.");
        // A lock streamed to standard output says what already went out.
        r.outcome = Outcome::EntryChanged;
        r.file = "in/a";
        add("folder lock stopped by a change", r,
            "\"in/a\" changed while it was read. Nothing was written; the folder \"in\" was left as it was.");
        // How much had gone out is told only with this flag set; without it the row before could
        // say "Nothing was written".
        r.outputStream = true;
        r.released = 65536;
        add("folder lock to standard output stopped by a change", r,
            "\"in/a\" changed while it was read. The first 65536 bytes already went to standard output: discard "
            "them. The folder \"in\" was left as it was.");
        // Both are put back because the result is used again: the rows below are about an output
        // with a name.
        r.outputStream = false;
        r.released = 0;
        // Its removal stops at the entry that cannot go: the rest may be gone.
        r.outcome = Outcome::Done;
        Notice n;
        n.kind = Notice::Kind::InputNotDeleted;
        // The cause names the entry inside the folder, not the folder, and that entry is what the
        // text shows.
        n.cause = IoCause(ioerr::AccessDenied, "in/sub/x");
        r.notices = {n};
        add("folder lock, an entry not deleted", r,
            "The encoded file \"out\" was written, but \"in/sub/x\" could not be deleted (File access denied): it "
            "was kept, with the folders above it.");
        n.cause = IoCause(ioerr::SharingViolation, "in/mnt/");
        // The flag overrides the standard text of the sharing violation: the user reads that a
        // file system is mounted there, which tells what to do about it.
        n.mountPoint = true;
        r.notices = {n};
        add("folder lock, a mount point not deleted", r,
            "The encoded file \"out\" was written, but \"in/mnt/\" could not be deleted (a file system is mounted "
            "on it): it was kept, with the folders above it.");
        // Cleared because the notice is used again; the wipe failure below has nothing to do with
        // a mount.
        n.mountPoint = false;
        n.kind = Notice::Kind::WipeFailed;
        n.cause = IoCause(ioerr::DiskFull, "in/sub/x");
        r.notices = {n};
        add("folder lock, a wipe failed", r,
            "The encoded file \"out\" was written, but overwriting a file of the folder failed (\"in/sub/x\": Disk "
            "full): it was kept, with the folders above it, and may be partly overwritten.");
        // The notices belong to a finished run and must not stay for a cancelled one. The folder
        // flag stays set, yet a restore speaks of the "input file": what it reads is the locked
        // file, and that is no folder.
        r.notices.clear();
        r.action = D;
        r.outcome = Outcome::Cancelled;
        add("folder restore cancelled", r,
            "Cancelled. The input file \"in\" was kept as it was, and \"out\" was not written.");
        // An entry larger than the free space says both.
        r.outcome = Outcome::IoFailed;
        // The number is that of a full disk, but the text shown is the one given here, with the
        // bytes needed and free, and not the standard "Disk full".
        r.cause = {ioerr::DiskFull, "Big/large", veilbox::folder::NoRoomText(3145728, 1040384)};
        add("folder restore, an entry that does not fit", r,
            "Decoding failed (\"Big/large\": needs 3145728 bytes, 1040384 free). The locked file was left as it "
            "was.");
        // An entry with no name is told as such.
        r.outcome = Outcome::ArchiveRefused;
        // There is no name to quote, so the sentence has to fall back on the locked file, taken
        // from the input.
        r.file.clear();
        r.cause = {0, "", veilbox::folder::RefusalText(veilbox::folder::Refusal::EmptyName)};
        add("folder restore, an entry with an empty name", r,
            "The locked file \"in\" holds an entry with an empty name. Nothing was restored; the locked file was "
            "kept.");
    }
    add("upgrade without a key", Result(Action::Upgrade, Outcome::NoNewKey),
        "The age file of \"in\" needs a passphrase of its own or a recipient: the passwords of the locked file are "
        "never its passphrase. Nothing was done.");
    // The outcome is the same as in the next row, but the consequence is not: an encode without a
    // key would give a file open to anyone, a decode without one just cannot start.
    add("strong encode without a key", Result(E, Outcome::NoKey),
        "No passphrase, recipient or identity was given for the age file of \"in\", which anyone could open then. "
        "Nothing was done.");
    add("strong decode without a key", Result(D, Outcome::NoKey),
        "The locked file \"in\" cannot be opened: no passphrase or identity was given. Nothing was done.");
    // This and the next row are two different races. Here the name was free at the start and is
    // now occupied; there a file was to be replaced, and the one now under that name is another or
    // none.
    add("name taken", Result(E, Outcome::OutputNameTaken, "out"),
        "The output file \"out\" was not written: another file took that name during the run. The input file "
        "\"in\" was kept.");
    add("name changed", Result(D, Outcome::OutputNameChanged, "out"),
        "The output file \"out\" was not written: the file of that name was replaced or removed during the run, "
        "and only the one there at the start was to be replaced. The input file \"in\" was kept.");
    {
        RunResult r = Result(E, Outcome::IoFailed);
        r.cause = IoCause(ioerr::DiskFull, "Ghost1");
        add("encode failed", r, "Encoding failed (\"Ghost1\": Disk full). The input file was left as it was.");
        // No file and no number: the text stands alone in the brackets, without a quoted name and
        // colon before it. The same cause reads quite differently for a decode further down.
        r.cause = {0, "", "the scratch file Ghost1 could not be renamed to Ghost2"};
        add("encode failed, no file", r,
            "Encoding failed (the scratch file Ghost1 could not be renamed to Ghost2). The input file was left as "
            "it was.");
        // An output that is read-only has an outcome of its own, but its words are those of any
        // other failure to write.
        r.outcome = Outcome::OutputReadOnly;
        r.cause = IoCause(ioerr::AccessDenied, "out");
        add("encode over read-only", r, "Encoding failed (\"out\": File access denied). The input file was left as it was.");
        r.action = D;
        add("decode over read-only", r,
            "Decoding failed (\"out\": File access denied). The locked file was left as it was.");
        r.outcome = Outcome::IoFailed;
        // A decode leaves the name of the scratch file out and gives just the reason, while the
        // encode above shows "Ghost1" and a decode that fails on "out" shows that name.
        r.cause = IoCause(ioerr::DiskFull, "Ghost2");
        add("decode failed in a scratch file", r, "Decoding failed (Disk full). The locked file was left as it was.");
        // A number without a file: the text already says where it happened, and the number keeps
        // this among the ordinary decoding failures.
        r.cause = {ioerr::BrokenPipe, "", "standard output: Broken pipe"};
        add("decode failed on standard output", r,
            "Decoding failed (standard output: Broken pipe). The locked file was left as it was.");
        r.action = Action::Upgrade;
        r.cause = IoCause(ioerr::FileTooLarge, "in.age");
        add("upgrade failed", r, "Upgrading failed (\"in.age\": File too large). The locked file was left as it was.");
        r.action = D;
        // With the number 0 the cause is not one of the file layer, so a decode gives the internal
        // problem text with the cause on a second line. An encode with this same cause keeps to
        // "Encoding failed".
        r.cause = {0, "", "the scratch file Ghost1 could not be renamed to Ghost2"};
        add("decode failed, not in the file layer", r,
            "Possible Internal problem, contact Tolvane!\nthe scratch file Ghost1 could not be renamed to Ghost2");
        // The cause is not shown here: the text speaks of the layers' length instead. When the
        // strong flag is set, as in later rows, the cause's text does appear in brackets.
        r.outcome = Outcome::Damaged;
        r.cause = IoCause(ioerr::ReadBeyondEnd, "in");
        add("damaged", r,
            "Possible Internal problem, contact Tolvane!\nThe locked file \"in\" is shorter than its layers claim, "
            "or damaged.");
    }

    // Done, with a promise not kept.
    auto notice = [](Notice::Kind kind, veilbox::Cause cause = {}) {
        Notice n;
        n.kind = kind;
        n.file = "in";
        n.cause = cause;
        return n;
    };
    {
        // The outcome is still Done; it is the notice that turns the empty text into a message.
        // That message first says that the output was written and then what was not done with the
        // input.
        RunResult r = Result(E, Outcome::Done, "out");
        r.notices = {notice(Notice::Kind::InputChanged)};
        add("input changed", r,
            "The encoded file \"out\" was written, but the input file \"in\" changed during the run, so it was kept "
            "as it is now. Check both.");
        r.notices = {notice(Notice::Kind::InputUnchecked, IoCause(ioerr::AccessDenied, "in"))};
        add("input unchecked", r,
            "The encoded file \"out\" was written, but the input file could not be checked (\"in\": File access "
            "denied). It was kept.");
        // The text cannot promise that the input was kept, since the run may have stopped before
        // or after its removal; hence "may still be there".
        r.notices = {notice(Notice::Kind::Unfinished, {0, "", "not enough memory"})};
        add("stopped after the output took its name", r,
            "The encoded file \"out\" was written, but then the run stopped on a failure (not enough memory) before "
            "it was done with the input file \"in\": it may still be there.");
        r.notices = {notice(Notice::Kind::WipeFailed, IoCause(ioerr::DiskFull, "in"))};
        add("wipe failed", r,
            "The encoded file \"out\" was written, but overwriting the input failed (\"in\": Disk full). The input "
            "file was not deleted and may be partly overwritten.");
        // The text of the cause is empty on purpose: "File access denied" in the expected words
        // must then come from the number.
        Notice kept = notice(Notice::Kind::InputNotDeleted, {ioerr::AccessDenied, "in", ""});
        r.notices = {kept};
        add("not deleted", r,
            "The encoded file \"out\" was written, but the input file \"in\" could not be deleted (File access "
            "denied). It is still there.");
        kept.wiped = true;
        // The value -1 stands for an input that is no longer the file the run began with, and is
        // told as "moved or replaced". Together with the wiped flag the text must also warn that
        // what remains is zeros.
        kept.cause.error = -1;
        r.notices = {kept};
        r.action = D;
        add("moved, wiped", r,
            "The decoded file \"out\" was written, but the input file \"in\" could not be deleted (it was moved or "
            "replaced during the run). It is still there, overwritten with zeros.");
        // Here the problem is set on the notice and not on the result, unlike a backup that failed
        // before an encode. The decode went on and gave its output, so the failed copy costs only
        // the removal of the input.
        Notice backup = notice(Notice::Kind::BackupNotMade);
        backup.problem = BackupProblem::NameTaken;
        r.notices = {backup};
        add("decode backup", r,
            "The file was decoded into \"out\", but the backup copy of \"in\" could not be made at \"bk/in.Backup\" "
            "(another file took that name meanwhile). The input file was kept.");
        // This notice is a short line by itself, without the opening about the written file that
        // the other notices have.
        r.action = Action::Upgrade;
        r.notices = {notice(Notice::Kind::KeptForOthers)};
        add("kept for others", r, "kept: none of the recipients is yours; add -i YOUR-KEY to remove it");
    }
    {
        RunResult r = Result(E, Outcome::TooManyRecipients, "out");
        r.recipients = 20000;
        // The limit is asked for and not written out, so the row follows it if the header's limit
        // changes.
        add("too many recipients", r,
            "An age file for 20000 recipients cannot be written: its header would be longer than 1 MiB, the most "
            "accepted, which holds " + std::to_string(age::MaxRecipients()) + " recipients. Nothing was done.");
    }
    // An input that another program deleted, moved or replaced during the
    // run is never said to be kept.
    {
        // One sentence for the rows below, which takes the place of whatever they would otherwise
        // say about the input being kept, left as it was or still there.
        const std::string gone = "The input file \"in\" was deleted, moved or replaced by another program during "
                                 "the run.";
        // Sets the flag on an otherwise ordinary result, so each row can be compared with its
        // counterpart above that lacks it.
        auto goneResult = [](Action action, Outcome outcome, const std::string& file = "in") {
            RunResult r = Result(action, outcome, file);
            r.inputGone = true;
            return r;
        };
        // The order changes too: without the input to report on, the output comes first and the
        // shared sentence follows.
        add("gone: cancelled", goneResult(D, Outcome::Cancelled), "Cancelled: \"out\" was not written. " + gone);
        add("gone: name taken", goneResult(E, Outcome::OutputNameTaken, "out"),
            "The output file \"out\" was not written: another file took that name during the run. " + gone);
        RunResult r = goneResult(E, Outcome::BackupFailed);
        add("gone: backup failed", r,
            "The backup copy of \"in\" could not be made at \"bk/in.Backup\". Nothing was encoded. " + gone);
        r = goneResult(E, Outcome::IoFailed);
        r.cause = IoCause(ioerr::DiskFull, "out");
        add("gone: encode failed", r, "Encoding failed (\"out\": Disk full). " + gone);
        // A decode calls its input "the locked file", so the shared sentence does not fit and the
        // whole text is written out.
        r.action = D;
        add("gone: decode failed", r,
            "Decoding failed (\"out\": Disk full). The locked file \"in\" was deleted, moved or replaced by "
            "another program during the run.");
        r = goneResult(D, Outcome::Damaged);
        // The strong flag is what brings the cause's text into the message about damage; the
        // earlier row without it gave the older wording.
        r.strong = true;
        r.cause.text = "a chunk failed its check";
        add("gone: damaged", r,
            "The locked file \"in\" is damaged or incomplete (a chunk failed its check). Nothing was written. The "
            "locked file \"in\" was deleted, moved or replaced by another program during the run.");
        r = goneResult(E, Outcome::Done, "out");
        // "Changed" and "gone" would say the same thing twice, so they become one sentence, and
        // the advice to check both files falls away.
        r.notices = {notice(Notice::Kind::InputChanged)};
        add("gone: input changed", r,
            "The encoded file \"out\" was written, but the input file \"in\" was deleted, moved or replaced by "
            "another program during the run.");
        // The warning that the input may be partly overwritten is dropped: whatever is under that
        // name now, if anything, is not the file the run was writing to.
        r.notices = {notice(Notice::Kind::WipeFailed, IoCause(ioerr::DiskFull, "in"))};
        add("gone: wipe failed", r,
            "The encoded file \"out\" was written, but overwriting the input failed (\"in\": Disk full). " + gone);
        r.action = D;
        // No problem is set on this notice, so there is no reason in brackets.
        r.notices = {notice(Notice::Kind::BackupNotMade)};
        add("gone: decode backup", r,
            "The file was decoded into \"out\", but the backup copy of \"in\" could not be made at "
            "\"bk/in.Backup\". " + gone);
    }
    // Standard input and output have no names, and what already went to
    // standard output is counted.
    {
        // The name "-" goes with its flag: an input or output that is a stream must appear as
        // standard input or output and never as a quoted "-". The cause's text is the same in all,
        // for the outcomes that show it.
        auto stream = [](Outcome outcome, bool in, bool out, std::uint64_t released) {
            RunResult r = Result(D, outcome);
            r.strong = true;
            r.input = in ? "-" : "in";
            r.output = out ? "-" : "out";
            r.inputStream = in;
            r.outputStream = out;
            r.released = released;
            r.cause.text = "chunk 3 fails authentication";
            return r;
        };
        // This and the next three rows go through the four pairs of file and stream. A named input
        // is said to be kept, and standard input is not, as there is nothing to keep. A stream
        // output with bytes released asks for them to be discarded; with none it says that nothing
        // was written there.
        add("damaged, to a file", stream(Outcome::Damaged, false, false, 0),
            "The locked file \"in\" is damaged or incomplete (chunk 3 fails authentication). Nothing was "
            "written; the locked file was kept.");
        add("damaged, to standard output after two chunks", stream(Outcome::Damaged, false, true, 131072),
            "The locked file \"in\" is damaged or incomplete (chunk 3 fails authentication). The first 131072 "
            "bytes already went to standard output: discard them. The locked file was kept.");
        add("damaged, standard input to standard output", stream(Outcome::Damaged, true, true, 0),
            "The locked file on standard input is damaged or incomplete (chunk 3 fails authentication). Nothing "
            "was written to standard output.");
        add("damaged, standard input to a file", stream(Outcome::Damaged, true, false, 0),
            "The locked file on standard input is damaged or incomplete (chunk 3 fails authentication). Nothing "
            "was written.");
        // One byte needs the singular twice, in "1 byte" and in "discard it"; the row with 65536
        // has "bytes" and "them".
        add("cancelled, to standard output after one byte", stream(Outcome::Cancelled, false, true, 1),
            "Cancelled. The first 1 byte already went to standard output: discard it. The input file \"in\" was "
            "kept as it was.");
        add("cancelled, to standard output before any byte", stream(Outcome::Cancelled, false, true, 0),
            "Cancelled. The input file \"in\" was kept as it was, and nothing was written to standard output.");
        // Neither stream part applies: standard input cannot be kept, and the output has a name,
        // so a single short sentence is left.
        add("cancelled, standard input to a file", stream(Outcome::Cancelled, true, false, 0),
            "Cancelled. \"out\" was not written.");
        add("cancelled, standard input to standard output", stream(Outcome::Cancelled, true, true, 65536),
            "Cancelled. The first 65536 bytes already went to standard output: discard them.");
        RunResult failed = stream(Outcome::IoFailed, true, true, 65536);
        // Just the text is replaced and no number is set, so this takes the internal problem
        // wording and not "Decoding failed". The count of bytes already out follows on a line of
        // its own.
        failed.cause.text = "standard output: No space left on device";
        add("failed writing standard output", failed,
            "Possible Internal problem, contact Tolvane!\nstandard output: No space left on device\nThe first "
            "65536 bytes already went to standard output: discard them.");
        // The frame says that the keys given do not open it, and the cause adds why. As the input
        // is a stream, the ending says nothing of it.
        RunResult noKey = stream(Outcome::NoIdentity, true, false, 0);
        noKey.cause.text = "it is locked to public keys and no identity given matches";
        add("no identity, standard input", noKey,
            "The locked file on standard input cannot be opened with the keys given: it is locked to public keys "
            "and no identity given matches. Nothing was written.");
        add("name taken, standard input", stream(Outcome::OutputNameTaken, true, false, 0),
            "The output file \"out\" was not written: another file took that name during the run.");
    }
    // Names are escaped, so no name forges a line or a terminal sequence:
    // in the shell's quoting when they hold a control character or bytes
    // that are not UTF-8, else in double quotes.
    {
        RunResult r = Result(E, Outcome::Cancelled);
        // Plain runs go in '...' and escapes in $'...', joined without spaces: 'a', then the line
        // feed, then 'b"c\d', the tab, 'e' and the escape character as \033. The double quote and
        // the backslash need no escape, because single quotes already keep them as they are.
        r.input = "a\nb\"c\\d\te\x1b";
        r.output = "o\r";
        add("escaped names", r,
            "Cancelled. The input file 'a'$'\\n''b\"c\\d'$'\\t''e'$'\\033' was kept as it was, and 'o'$'\\r' was "
            "not written.");
        // The byte 0xE9 starts a three-byte character and nothing follows it, so it is shown in
        // octal as \351. The name has no control character; being invalid UTF-8 is enough for the
        // shell's quoting.
        r.input = "caf\xe9";
        // This name is valid UTF-8 without control characters, so it stays in double quotes: the
        // accented letter is left alone, and the quotes and the backslash each get a backslash.
        r.output = "say \"\xc3\xa9\"\\";
        add("a name not in UTF-8, and one in UTF-8 with quotes", r,
            "Cancelled. The input file 'caf'$'\\351' was kept as it was, and \"say \\\"\xc3\xa9\\\"\\\\\" was not "
            "written.");
    }
    return rows;
}

// The comparison is of whole texts, so a changed comma fails its row. EXPECT lets the loop go on,
// and one run shows all the rows that differ.
TEST(DescribeTest, EveryOutcomeAndNoticeInTheComponentsWords)
{
    for (const TextRow& row : Rows()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(veilbox::Describe(row.result), row.text);
    }
}

// A batch that ends early says why: the user's cancel, or an error at the
// next file, which is told on its own; the files after it were not started.
// The shell's quoting as ls and rm write it: runs of escapes in one $'...',
// quotes as '\'', and each byte of what is no character or a control one
// (C0, DEL, C1, a cut or overlong sequence, a surrogate, past U+10FFFF)
// escaped.
TEST(DescribeTest, NamesThatCannotBeShownAreQuotedForTheShell)
{
    // Raw name on the left, shown form on the right. A name that needs no escape comes back bare,
    // even with an apostrophe, as the double quotes in messages are not added here. One that
    // begins with an escape gets an empty '' in front. In "it's" with a line feed, the apostrophe
    // closes the quotes, stands escaped and opens them again. The name with a zero byte is given
    // its length, since a plain literal would end there.
    const std::pair<std::string, std::string> cases[] = {
        {"plain name", "plain name"},
        {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"},
        {"it's", "it's"},
        {"\n", "''$'\\n'"},
        {"a\nb", "'a'$'\\n''b'"},
        {"\x1b[2J\a\b\v\f", "''$'\\033''[2J'$'\\a\\b\\v\\f'"},
        {"it's\n", "'it'\\''s'$'\\n'"},
        {"\n'", "''$'\\n'\\'''"},
        {"a'\nb", "'a'\\'''$'\\n''b'"},
        {"d\x7f", "'d'$'\\177'"},
        {"x\xc2\x85", "'x'$'\\302\\205'"},
        {"\xc0\xaf", "''$'\\300\\257'"},
        {"\xed\xa0\x80", "''$'\\355\\240\\200'"},
        {"\xf4\x90\x80\x80", "''$'\\364\\220\\200\\200'"},
        {"cut\xe2\x82", "'cut'$'\\342\\202'"},
        {std::string("nul\0", 4), "'nul'$'\\000'"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(veilbox::ShownName(name), shown);
    }
}

// The numbers come from the count and the results. With 4 files and 1 result, an error belongs to
// file 2, which is neither done nor "not started", so 4 - 1 - 1 = 2 remain. After a cancel no file
// was in progress, and 4 - 1 = 3 remain.
TEST(DescribeTest, ABatchEndedEarlySaysWhy)
{
    veilbox::BatchReport report;
    report.count = 4;
    report.results = {Result(Action::Encode, Outcome::Done, "out")};
    EXPECT_EQ(veilbox::DescribeBatch(report),
              "4 files to encode: stopped by an error at file 2 (told next); 1 done, and 2 not started, left as "
              "they were.");
    report.cancelled = true;
    EXPECT_EQ(veilbox::DescribeBatch(report),
              "4 files to encode: cancelled after file 1; 1 done, and 3 not started, left as they were.");
}

// Execute shows exactly Describe's text of the run through the information
// box, and nothing for a run that did all it was asked.
class FacadeTest : public testsupport::TempDirTest {};

// The first run fails at a missing input and must show one message, the second succeeds and must
// show none. The output name set at the start serves both.
TEST_F(FacadeTest, ExecuteShowsTheRunsText)
{
    testsupport::MessageRecorder rec;
    TMxCrypto crypto(nullptr);
    crypto.SetFile_In("missing");
    crypto.SetFile_Out("out");
    crypto.Execute('d');
    EXPECT_EQ(rec.messages, std::vector<std::string>{"File not exist!"});
    testsupport::WriteAll("plain", "bytes");
    crypto.SetFile_In("plain");
    // Without this the message of the first run would still be in the recorder and the check for
    // silence would fail.
    rec.messages.clear();
    crypto.Execute('c');
    EXPECT_EQ(rec.messages, std::vector<std::string>{});
    // An encode that succeeds removes its input, so silence also stands for this: the five bytes
    // now exist only in "out", which is 63 bytes long.
    EXPECT_FALSE(std::filesystem::exists("plain"));
    EXPECT_EQ(std::filesystem::file_size("out"), 5u + 58u);
}

}  // namespace

// The strength estimate: zxcvbn's guesses, its score bands and the time at
// the model's rate, then the words the window and veilbox-cli show.
TEST(PassphraseStrength, ScoresAndWordsFollowTheGuessesNeeded)
{
    // Expected values for one passphrase: the score, whether it counts as weak, and the full line
    // shown to the user.
    struct Case {
        const char* passphrase;
        int score;
        bool weak;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"", 0, true, "very weak \u2014 guessed in under a second"},
        {"password", 0, true, "very weak \u2014 guessed in under a second"},
        {"Tr0ub4dour&3", 3, false, "fair \u2014 guessed in days"},
        {"correct horse battery staple", 4, false, "strong \u2014 guessed in centuries"},
        {"abandon-zoo-kitten-river-lemon-table-grace-mule-slot-ozone", 4, false,
         "strong \u2014 guessed in centuries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passphrase);
        // Runs the real estimate, so these rows depend on its model and word lists. The
        // passphrases lie well apart, from an empty one to ten words, and the bits are printed on
        // a failure to show how far the guess count moved.
        const veilbox::PassphraseStrength s = veilbox::EstimateStrength(c.passphrase);
        EXPECT_EQ(s.score, c.score) << s.bits << " bits";
        EXPECT_EQ(s.weak, c.weak);
        EXPECT_EQ(veilbox::DescribeStrength(s), c.line);
    }
    // Each unit of the time, at its lower edge.
    const std::vector<std::pair<double, const char*>> times = {
        {0.5, "under a second"}, {1, "seconds"},      {60, "minutes"},       {3600, "hours"},
        {86400, "days"},         {31 * 86400.0, "months"}, {365 * 86400.0, "years"}, {36500 * 86400.0, "centuries"}};
    // An edge belongs to the larger unit: exactly 60 seconds is "minutes", and 31 days, 2678400
    // seconds, is already "months". The first value, 0.5, is merely a time below one second. Only
    // the seconds are set, so the wording must not depend on the score.
    for (const auto& [seconds, unit] : times) {
        veilbox::PassphraseStrength s;
        s.seconds = seconds;
        EXPECT_EQ(veilbox::DescribeGuessTime(s), std::string("guessed in ") + unit);
    }
    // Set by hand, without an estimate: score 1 gives the word "weak", where score 0 above read
    // "very weak", and 600 seconds fall between 60 and 3600 and so read "minutes".
    veilbox::PassphraseStrength minutes;
    minutes.score = 1;
    minutes.seconds = 600;
    EXPECT_EQ(veilbox::DescribeWeakPassphrase(minutes), "warning: the passphrase is weak: guessed in minutes");
}

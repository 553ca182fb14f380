// Describe: the one place where a run's result becomes the component's texts.
#include <algorithm>
#include <cstdint>
#include <string>

#include "age/Age.h"
#include "Run.h"
#include "Strength.h"
#include "engine/detail/Chores.h"
#include "engine/detail/FolderArchive.h"

namespace veilbox {
namespace {

// Turns the result of a run, a key status, a batch report or a passphrase estimate into sentences
// for the user. Describe picks the text by outcome and leaves the longer ones to helpers, which
// join fragments according to whether input or output was a stream, whether the input is gone, how
// many bytes went out and whether a scratch folder stayed behind. The fragments carry their own
// spaces and punctuation, so a change to one has to be checked against its callers. DescribeBatch
// sorts results with FateOf and puts the counts above the lines for single files. Nothing is kept
// between calls.
const char* const kMsgInternal = "Possible Internal problem, contact Tolvane!";

// The length of the UTF-8 character at text[at] that a terminal shows as
// it is; 0 for a control character (C0, DEL, C1) or bytes that are no
// character (a lone or cut sequence, an overlong form, a surrogate, past
// U+10FFFF).
std::size_t ShowableLength(const std::string& text, std::size_t at)
{
    // Past the end this gives 0, which is no continuation byte, so a sequence cut off by the end
    // of the name is refused in the loop below without a length check of its own.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned c = byte(at);
    if (c < 0x20 || c == 0x7F) return 0;
    if (c < 0x80) return 1;
    std::size_t length = 0;
    unsigned code = 0, least = 0;
    // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to BF
    // are continuation bytes: these leads all end in return 0. least is the smallest code that
    // needs the given length.
    if (c >= 0xC2 && c <= 0xDF) length = 2, code = c & 0x1F, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, code = c & 0x0F, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, code = c & 0x07, least = 0x10000;
    else return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: for E2 82 AC the code goes from 0x2 to 0x82 to
        // 0x20AC.
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below its least of 0x800, and is refused as overlong. C2 85 is
    // well formed but gives 0x85, a C1 control, which the last test catches.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code < 0xA0) return 0;
    return length;
}

bool ShowsAsItIs(const std::string& name)
{
    // Steps by whole characters, so a continuation byte is not judged on its own. An empty name
    // passes, and Quoted then shows it as a pair of double quotes.
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t n = ShowableLength(name, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// The name in single quotes, its quotes as '\'', and each run of bytes that
// cannot be shown in $'...' as C escapes or octal ones.
std::string ShellQuoted(const std::string& name)
{
    // The text is inside some open quote at each turn of the loop, which is why one closing quote
    // at the end is enough. For a, newline, b the result is 'a'$'\n''b'.
    std::string out = "'";
    bool escaping = false;  // inside $'...'
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t n = ShowableLength(name, at);
        if (n > 0) {
            // A quote's '\'' closes $'...' as well.
            if (name[at] == '\'') out += "'\\''";
            else out.append(escaping ? "''" : "").append(name, at, n);
            // Both branches above leave a plain '...' open, whichever kind was open before.
            escaping = false;
            at += n;
            continue;
        }
        // Closes the plain quotes and opens $'...'. Further bytes of the same run find escaping
        // set and share that opening.
        if (!escaping) out += "'$'";
        escaping = true;
        // Takes one byte only, even after a multi-byte lead, so the bytes behind it are judged
        // afresh: in C2 41 the first becomes \302 and the A is shown as it is.
        const auto c = static_cast<unsigned char>(name[at++]);
        static const char kLetters[] = "abtnvfr";  // \a (7) to \r (13)
        out += '\\';
        if (c >= 7 && c <= 13) {
            out += kLetters[c - 7];
        } else {
            // Three octal digits hold a byte, the top two bits first: 0x1B gives \033 and 0xFF
            // gives \377.
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + (c >> 3 & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    return out + "'";
}

// A name in double quotes (its quotes and backslashes escaped), or in the
// shell's quoting when it cannot be shown as it is.
std::string Quoted(const std::string& name)
{
    if (!ShowsAsItIs(name)) return ShellQuoted(name);
    std::string out = "\"";
    // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and cannot equal a quote or a backslash.
    for (const char ch : name) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "\"";
}

// The error's text, with the file it concerns when that is known.
std::string CauseText(const Cause& cause)
{
    return cause.file.empty() ? cause.text : Quoted(cause.file) + ": " + cause.text;
}

const char* RoleName(Role role)
{
    switch (role) {
    case Role::Input: return "input file";
    case Role::Output: return "output file";
    case Role::Backup: return "backup file";
    }
    return "file";
}

// The phrases bring their article, as callers put them straight after "is". Kinds without a case
// of their own share the last phrase.
const char* Oddity(platform::EntryKind kind)
{
    switch (kind) {
    case platform::EntryKind::SymbolicLink: return "a symbolic link";
    case platform::EntryKind::Device: return "a device";
    case platform::EntryKind::Fifo: return "a named pipe";
    case platform::EntryKind::Socket: return "a socket";
    case platform::EntryKind::Directory: return "a directory";
    default: return "not a regular file";
    }
}

// The reasons have no capital and no full stop because they stand in parentheses or after a colon.
// Unknown and SameAsInput give an empty text, which InParentheses turns into nothing, so the
// sentence around it still reads well.
std::string ProblemText(BackupProblem problem, const std::string& file)
{
    switch (problem) {
    case BackupProblem::UnsafeDirectory:
        return "the backup directory \"" + file + "\" is a symbolic link owned by another user";
    case BackupProblem::NameExists: return "a file of that name exists";
    case BackupProblem::NameTaken: return "another file took that name meanwhile";
    case BackupProblem::Unknown:
    case BackupProblem::SameAsInput: break;
    }
    return std::string();
}

std::string InParentheses(const std::string& text) { return text.empty() ? text : " (" + text + ")"; }

// What became of an input that the run kept, as its name showed when the
// run ended (noun: "input file" or "locked file").
std::string GoneText(const RunResult& r, const std::string& noun)
{
    // Names r.input, so callers use it only where the input has a name; for standard input they
    // take another branch first.
    return "the " + noun + " " + Quoted(r.input) +
           " was deleted, moved or replaced by another program during the run";
}

std::string Capitalised(std::string text)
{
    // Changes a first ASCII letter only, without the locale: "the input file" becomes "The input
    // file", and a text that starts with any other byte stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The end of a text that says the input was kept: kept as given, or the
// sentence saying it is gone.
std::string KeptEnd(const RunResult& r, const std::string& noun, const std::string& kept)
{
    // Goes straight behind a sentence that has no full stop yet: the gone text starts with one,
    // and kept must bring its own punctuation. With an empty kept and the input still there,
    // nothing is added.
    return r.inputGone ? ". " + Capitalised(GoneText(r, noun)) + "." : kept;
}

// Standard input and output have no names: the texts say which they are.
std::string LockedFile(const RunResult& r)
{
    return r.inputStream ? std::string("The locked file on standard input") : "The locked file " + Quoted(r.input);
}

// A count of bytes in words.
std::string Bytes(std::uint64_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

// Bytes that reached standard output before a run failed or was cancelled
// cannot be taken back: the reader has to learn to throw them away.
std::string Released(const RunResult& r)
{
    // Callers make sure that released is above 0; otherwise this would speak of the first 0 bytes.
    // It is a whole sentence with its full stop, so what follows must start a new one.
    return "The first " + Bytes(r.released) + " already went to standard output: discard " +
           (r.released == 1 ? "it." : "them.");
}

// What a folder restore that did not finish left: its scratch folder, which
// could not be removed and holds part of the folder.
std::string LeftOver(const RunResult& r)
{
    // Has no full stop, so that a caller can go on with a semicolon or end the sentence. It needs
    // a leftover file name, which its callers test first.
    return "Part of the folder stays in the scratch folder " + Quoted(r.leftover.file) +
           ", which could not be removed (" + r.leftover.text + "): delete it";
}

// "Nothing was restored", when that is so.
std::string NothingRestored(const RunResult& r)
{
    // Left without a full stop because Describe puts KeptEnd behind it, which supplies either the
    // rest of the sentence or the stop.
    return r.leftover.file.empty() ? std::string("Nothing was restored")
                                   : "The folder was not restored. " + LeftOver(r);
}

// The sentence a text ends with when a folder restore left its scratch
// folder; nothing otherwise.
std::string LeftOverEnd(const RunResult& r) { return r.leftover.file.empty() ? std::string() : " " + LeftOver(r) + "."; }

// The end of a text for a decode that wrote nothing it keeps: what became of
// the output and of the locked file.
std::string NothingKept(const RunResult& r)
{
    // Once bytes went out, "Nothing was written" would be false, so Released takes its place.
    // KeptEnd does not fit behind it: its gone text opens with a full stop, and Released already
    // ends in one.
    if (r.outputStream && r.released > 0) {
        if (r.inputStream) return Released(r);
        return Released(r) + (r.inputGone ? " " + Capitalised(GoneText(r, "locked file")) + "." : " The locked file was kept.");
    }
    // A leftover scratch folder is mentioned only when the output is not a stream; with standard
    // output and no released bytes the first text holds.
    const std::string nothing = r.outputStream            ? std::string("Nothing was written to standard output")
                                : r.leftover.file.empty() ? std::string("Nothing was written")
                                                          : "The folder was not restored. " + LeftOver(r);
    if (r.inputStream) return nothing + ".";
    return nothing + KeptEnd(r, "locked file", "; the locked file was kept.");
}

// What a run's input is called: the folder a lock reads, else a file.
std::string InputNoun(const RunResult& r)
{
    // r.folder alone does not decide: on a decode the input is the locked file, even when what it
    // holds is a folder.
    return r.folder && r.action == Action::Encode ? "folder" : "input file";
}

// "The input file NAME was kept.", after a space (or that it is gone);
// nothing for standard input, which has no file to keep.
std::string InputKept(const RunResult& r)
{
    if (r.inputStream) return std::string();
    if (r.inputGone) return " " + Capitalised(GoneText(r, InputNoun(r))) + ".";
    return " The " + InputNoun(r) + " " + Quoted(r.input) + " was kept.";
}

// The text depends on three things: a named output or standard output, a named input or standard
// input, and whether a named input is still there. Each branch ends in a full stop, as Describe
// may add LeftOverEnd, which begins with a space and a new sentence.
std::string CancelledText(const RunResult& r)
{
    const bool gone = r.inputGone && !r.inputStream;
    if (!r.outputStream) {
        // The input is known to be gone here, so the empty kept text is never used and KeptEnd
        // adds the sentence about the loss.
        if (gone) return "Cancelled: " + Quoted(r.output) + " was not written" + KeptEnd(r, InputNoun(r), "");
        if (r.inputStream) return "Cancelled. " + Quoted(r.output) + " was not written.";
        return "Cancelled. The " + InputNoun(r) + " " + Quoted(r.input) + " was kept as it was, and " +
               Quoted(r.output) + " was not written.";
    }
    // Either choice is a whole sentence, so the returns below join it with spaces only.
    const std::string wentOut = r.released > 0 ? Released(r) : "Nothing was written to standard output.";
    if (r.inputStream) return "Cancelled. " + wentOut;
    if (gone) return "Cancelled. " + wentOut + " " + Capitalised(GoneText(r, InputNoun(r))) + ".";
    // With bytes already sent, the request to discard them comes before the reassurance about the
    // input.
    if (r.released > 0)
        return "Cancelled. " + wentOut + " The " + InputNoun(r) + " " + Quoted(r.input) + " was kept as it was.";
    return "Cancelled. The " + InputNoun(r) + " " + Quoted(r.input) +
           " was kept as it was, and nothing was written to standard output.";
}

// The end of a folder lock's refusal: nothing written, or what already
// went to standard output; the folder as it was.
std::string FolderLockStopped(const RunResult& r)
{
    // Written in lower case to follow the semicolon when nothing went out. After Released it has
    // to start a sentence, hence Capitalised there.
    const std::string kept = "the folder " + Quoted(r.input) + " was left as it was.";
    if (r.outputStream && r.released > 0) return Released(r) + " " + Capitalised(kept);
    return "Nothing was written; " + kept;
}

// A failure of the layer work, in the words of its direction.
std::string FailureText(const RunResult& r)
{
    // The order of the tests matters: an encode is answered first whatever its outcome, then
    // damage, then errors of the system. What is left, a decode or upgrade with an error code of
    // 0, gets the internal message.
    if (r.action == Action::Encode)
        return "Encoding failed (" + CauseText(r.cause) + ")" +
               KeptEnd(r, InputNoun(r), ". The " + InputNoun(r) + " was left as it was.");
    // Uses the bare cause text, not CauseText, as LockedFile has already named the file.
    // NothingKept then tells what became of the output and the input.
    if (r.outcome == Outcome::Damaged && r.strong)
        return LockedFile(r) + " is damaged or incomplete (" + r.cause.text + "). " + NothingKept(r);
    if (r.outcome == Outcome::Damaged)
        return std::string(kMsgInternal) + "\nThe locked file " + Quoted(r.input) +
               " is shorter than its layers claim, or damaged.";
    // The file layer's errors (a full disk, a file-size limit, a closed
    // pipe) are the system's, not the program's: said as an encode says
    // them. A scratch file's name tells the user nothing.
    if (r.cause.error != 0) {
        const std::string cause = chores::IsScratchName(r.cause.file) ? r.cause.text : CauseText(r.cause);
        return std::string(r.action == Action::Upgrade ? "Upgrading" : "Decoding") + " failed (" + cause + ")" +
               KeptEnd(r, "locked file", ". The locked file was left as it was.");
    }
    return std::string(kMsgInternal) + "\n" + CauseText(r.cause);
}

std::string NoticeText(const RunResult& r, const Notice& n)
{
    // Ends in "but ", so the notices that use it go on in lower case. KeptForOthers and
    // BackupNotMade have sentences of their own and leave it out.
    const std::string written = std::string("The ") + (r.action == Action::Encode ? "encoded" : "decoded") + " file " +
                                Quoted(r.output) + " was written, but ";
    // Whatever kept the input, it is not there any more.
    if (r.inputGone && n.kind != Notice::Kind::WipeFailed && n.kind != Notice::Kind::BackupNotMade)
        return written + GoneText(r, InputNoun(r)) + ".";
    switch (n.kind) {
    case Notice::Kind::InputChanged:
        return written + "the " + InputNoun(r) + " " + Quoted(r.input) +
               " changed during the run, so it was kept as it is now. Check both.";
    case Notice::Kind::InputUnchecked:
        return written + "the " + InputNoun(r) + " could not be checked (" + CauseText(n.cause) + "). It was kept.";
    case Notice::Kind::WipeFailed:
        // A folder's removal stops at the entry: the rest may be gone.
        if (r.folder)
            return written + "overwriting a file of the folder failed (" + CauseText(n.cause) +
                   "): it was kept, with the folders above it, and may be partly overwritten.";
        return written + "overwriting the input failed (" + CauseText(n.cause) + ")" +
               KeptEnd(r, InputNoun(r), ". The " + InputNoun(r) + " was not deleted and may be partly overwritten.");
    case Notice::Kind::InputNotDeleted: {
        // A mount point is named first, whatever the error code. A negative code is no system
        // error but the mark for an input that was moved or replaced; other codes get the standard
        // text.
        const std::string cause = n.mountPoint         ? std::string("a file system is mounted on it")
                                  : n.cause.error < 0 ? std::string("it was moved or replaced during the run")
                                                      : EInOutError::StandardText(n.cause.error);
        // For a folder the entry that could not be deleted is named, not r.input, as other entries
        // may be gone already.
        if (r.folder)
            return written + Quoted(n.cause.file) + " could not be deleted (" + cause +
                   "): it was kept, with the folders above it.";
        // When the wipe came before the failed deletion, the user has to learn that the file still
        // there holds only zeros.
        return written + "the " + InputNoun(r) + " " + Quoted(r.input) + " could not be deleted (" + cause +
               "). It is still there" + (n.wiped ? ", overwritten with zeros." : ".");
    }
    case Notice::Kind::FolderEntryKept:
        return written + Quoted(n.file) +
               " changed or appeared after it was read, or has other names: it was kept, with the folders above "
               "it.";
    case Notice::Kind::Unfinished:
        return written + "then the run stopped on a failure (" + CauseText(n.cause) + ") before it was done with the " +
               InputNoun(r) + " " + Quoted(r.input) + ": it may still be there.";
    case Notice::Kind::KeptForOthers: return "kept: none of the recipients is yours; add -i YOUR-KEY to remove it";
    case Notice::Kind::BackupNotMade:
        return "The file was decoded into " + Quoted(r.output) + ", but the backup copy of " + Quoted(r.input) +
               " could not be made at " + Quoted(r.backup) + InParentheses(ProblemText(n.problem, n.problemFile)) +
               KeptEnd(r, "input file", ". The input file was kept.");
    }
    return std::string();
}

}  // namespace

// Adds no quotes to a name that can be shown, even one with spaces; QuotedName always puts quotes
// around it.
std::string ShownName(const std::string& name) { return ShowsAsItIs(name) ? name : ShellQuoted(name); }

std::string QuotedName(const std::string& name) { return Quoted(name); }

// The message has two forms: without a file it stands alone, with one it must be a predicate that
// goes on after the file's name.
std::string Describe(const age::Status& status)
{
    if (status.file.empty()) return status.message;
    return "the identity file " + Quoted(status.file) + " " + status.message;
}

std::string Describe(const RunResult& r)
{
    switch (r.outcome) {
    case Outcome::Done: {
        // Stays empty when a finished run has no notices. DescribeBatch relies on that to leave
        // such files out of its lines.
        std::string text;
        for (const Notice& n : r.notices) text += (text.empty() ? "" : "\n") + NoticeText(r, n);
        return text;
    }
    case Outcome::Cancelled: return CancelledText(r) + LeftOverEnd(r);
    case Outcome::Busy:
        return "Another Veilbox run is using this directory. Wait until it has finished, then try again.";
    case Outcome::DirectoryUnusable:
        // The run's own directory is "."; a caller that opens another names it.
    {
        const std::string which =
            r.file.empty() || r.file == "." ? std::string("The current directory") : "The folder " + Quoted(r.file);
        return which + " cannot be used (" + r.cause.text + "). Nothing was done.";
    }
    case Outcome::InputMissing: return "File not exist!";
    case Outcome::InputLocked: return "File Locked!";
    case Outcome::InputNotLocked: return "File not Locked";
    case Outcome::InputDenied: return "Probably Read Only file!";
    case Outcome::NotRegular:
        // An input is refused for being read, so the advice is about the input itself. For an
        // output or backup the objection is to replacing it, and the text below asks for another
        // name.
        if (r.role == Role::Input) {
            if (r.kind == platform::EntryKind::Directory)
                return "The input file " + Quoted(r.file) + " is a directory. Nothing was done.";
            return "The input file " + Quoted(r.file) + " is " + Oddity(r.kind) +
                   (r.kind == platform::EntryKind::SymbolicLink ? "; choose the file it points to."
                                                                 : ", not a regular file. Nothing was done.");
        }
        return std::string("The ") + RoleName(r.role) + " " + Quoted(r.file) + " is " + Oddity(r.kind) +
               "; only a regular file is replaced. Choose another name.";
    // Deleting one name of a file leaves its contents reachable through the others. On an encode
    // those are the plain contents, on other actions the locked ones.
    case Outcome::HasLinks:
        return "The input file " + Quoted(r.file) + " has " + std::to_string(r.links) +
               " names; the other names would keep the " + (r.action == Action::Encode ? "plain" : "locked") +
               " contents. Remove them or copy the file first.";
    case Outcome::IsScratchFile:
        return std::string("The ") + RoleName(r.role) + " " + Quoted(r.file) + " is the scratch file " +
               Quoted(r.other) + " that every run writes and deletes. Choose another name.";
    case Outcome::BearsScratchName:
        return std::string("The ") + RoleName(r.role) + " " + Quoted(r.file) + " bears the name " + Quoted(r.other) +
               ", which every run uses for a scratch file in its directory: another run could overwrite or "
               "delete it. Choose another name.";
    case Outcome::ScratchPresent:
        return "A file named " + Quoted(r.file) +
               " is in the current directory, maybe left by an interrupted run. Veilbox uses that name for "
               "its scratch files: move or rename it, then try again. In a directory where you cannot rename "
               "files, copy the input file to a directory of your own and run there.";
    case Outcome::OutputIsInput:
        return "The output file " + Quoted(r.output) +
               " is the input file: the input is deleted after the run. Choose another output name.";
    case Outcome::BackupIsOutput:
        return "The backup file " + Quoted(r.backup) + " is the output file. Choose another backup name.";
    case Outcome::OutputExists:
        return "The output file " + Quoted(r.output) + " exists and replacing it was not agreed to. Nothing was done.";
    case Outcome::BackupExists:
        return "The backup file " + Quoted(r.backup) + " exists and replacing it was not agreed to. Nothing was done.";
    // The outcome is itself the reason, so the problem is passed as a constant and r.problem is
    // not read. BackupFailed below does read r.problem, and its reason may be empty.
    case Outcome::BackupDirUnsafe:
        return "No backup copy can be made: " + ProblemText(BackupProblem::UnsafeDirectory, r.problemFile) +
               ". Nothing was done.";
    case Outcome::BackupFailed:
        return "The backup copy of " + Quoted(r.input) + " could not be made at " + Quoted(r.backup) +
               InParentheses(ProblemText(r.problem, r.problemFile)) + ". Nothing was encoded" +
               KeptEnd(r, "input file", "; the input file was left as it was.");
    case Outcome::OutputNameTaken:
        return "The output file " + Quoted(r.output) +
               " was not written: another file took that name during the run." + InputKept(r);
    case Outcome::OutputNameChanged:
        return "The output file " + Quoted(r.output) +
               " was not written: the file of that name was replaced or removed during the run, and only the one "
               "there at the start was to be replaced." +
               InputKept(r);
    case Outcome::WrongKey: return "Password incorrect";
    case Outcome::NoIdentity:
    case Outcome::KeyUnusable:
        return LockedFile(r) + " cannot be opened with the keys given: " + r.cause.text +
               ". Nothing was written.";
    case Outcome::NoNewKey:
        return "The age file of " + Quoted(r.input) +
               " needs a passphrase of its own or a recipient: the passwords of the locked file are never its "
               "passphrase. Nothing was done.";
    // A missing key means two things: a locked file cannot be opened without one, while an encode
    // would write a file open to everybody.
    case Outcome::NoKey:
        if (r.action != Action::Encode)
            return LockedFile(r) + " cannot be opened: no passphrase or identity was given. Nothing was done.";
        return "No passphrase, recipient or identity was given for the age file of " +
               (r.inputStream ? std::string("standard input") : Quoted(r.input)) +
               ", which anyone could open then. Nothing was done.";
    case Outcome::Unsupported:
        return LockedFile(r) + " cannot be opened here (" + r.cause.text + "). " + NothingKept(r);
    case Outcome::TooManyRecipients:
        return "An age file for " + std::to_string(r.recipients) +
               " recipients cannot be written: its header would be longer than " + age::HeaderLimitText() +
               ". Nothing was done.";
    // A symbolic link gets its own words here instead of Oddity's, because links that stay inside
    // the folder are accepted.
    case Outcome::EntryUnsupported:
        return "The folder " + Quoted(r.input) + " holds " + Quoted(r.file) + ", which is " +
               (r.kind == platform::EntryKind::SymbolicLink ? "a symbolic link that leads out of the folder"
                                                             : Oddity(r.kind)) +
               ": only files, folders and symbolic links that stay inside it are locked. " + FolderLockStopped(r);
    case Outcome::EntryChanged:
        return Quoted(r.file) + " changed while it was read. " + FolderLockStopped(r);
    // The cause has to be a predicate that fits behind either subject: the locked file "is not a
    // tar archive that can be read", or it holds an entry, "which names a place outside the
    // folder".
    case Outcome::ArchiveRefused:
        return LockedFile(r) + (r.file.empty() ? "" : " holds " + Quoted(r.file) + ", which") + " " + r.cause.text +
               ". " + NothingRestored(r) + KeptEnd(r, "locked file", "; the locked file was kept.");
    case Outcome::FolderExists:
        return "A file or folder named " + Quoted(r.file) +
               " is already there, and a restored folder never replaces one or merges into it. " +
               NothingRestored(r) + KeptEnd(r, "locked file", "; the locked file was kept.");
    case Outcome::FolderNotStrong:
        return "The folder " + Quoted(r.input) +
               " can be locked only into an age file (the strong format): a layered file holds one file. Nothing "
               "was done.";
    case Outcome::FolderBackup:
        return "A backup copy is made of a file, not of a folder: lock the folder " + Quoted(r.input) +
               " without one. Nothing was done.";
    case Outcome::NoOutputName:
        return "No output name is proposed for " + Quoted(r.input) +
               ", as its name ends with neither .Crypto nor .age: decode it on its own and name the output. Nothing "
               "was done.";
    // Only IoFailed adds the leftover folder and the released bytes here. The strong Damaged text
    // already has them from NothingKept, and adding them again would say them twice.
    case Outcome::OutputReadOnly:
    case Outcome::Damaged:
    case Outcome::IoFailed:
        // A damaged file says what went out in its own words.
        return FailureText(r) + (r.outcome == Outcome::IoFailed ? LeftOverEnd(r) : std::string()) +
               (r.outcome == Outcome::IoFailed && r.outputStream && r.released > 0 ? "\n" + Released(r)
                                                                                   : std::string());
    }
    // Reached only by an outcome that has no case above. DescribeBatch puts a sentence of its own
    // in place of the empty text unless the file is done.
    return std::string();
}

// The leftover test comes before the outcome, so a cancelled restore whose scratch folder stayed
// counts as Failed, not Kept. An outcome not listed falls to Failed, so a new harmless one needs
// its own case here.
BatchFate FateOf(const RunResult& r)
{
    // Part of a folder left behind is something to clear up.
    if (!r.leftover.file.empty()) return BatchFate::Failed;
    switch (r.outcome) {
    case Outcome::Done: return BatchFate::Done;
    // Left as it was by a rule or by the user: nothing to repair.
    case Outcome::Cancelled:
    case Outcome::InputLocked:
    case Outcome::InputNotLocked:
    case Outcome::OutputExists:
    case Outcome::BackupExists:
    case Outcome::FolderExists:
    case Outcome::NoOutputName:
        return BatchFate::Kept;
    default: return BatchFate::Failed;
    }
}

// The caller's describe replaces Describe for each result; an empty function falls back to it. The
// file lines are gathered first, as the head needs the final counts.
std::string DescribeBatch(const BatchReport& report, const std::function<std::string(const RunResult&)>& describe)
{
    std::size_t done = 0, kept = 0, failed = 0;
    std::string lines;
    for (const RunResult& r : report.results) {
        // The conditional below yields the counter itself, not a copy, so the += 1 raises just the
        // one that matches the fate.
        const BatchFate fate = FateOf(r);
        (fate == BatchFate::Done ? done : fate == BatchFate::Kept ? kept : failed) += 1;
        std::string why = describe ? describe(r) : Describe(r);
        // A done file has a line only when something is to be said.
        if (fate == BatchFate::Done && why.empty()) continue;
        if (why.empty()) why = "it was not done, for no reason the run could tell.";
        const char* word = fate == BatchFate::Done ? "Done " : fate == BatchFate::Kept ? "Kept " : "Failed ";
        lines += "\n" + std::string(word) + Quoted(r.input) + ": " + why;
    }
    // The done count is told even at 0, while kept and failed appear only when there are some: "3
    // done, 1 failed".
    std::string counts = std::to_string(done) + " done";
    if (kept > 0) counts += ", " + std::to_string(kept) + " kept";
    if (failed > 0) counts += ", " + std::to_string(failed) + " failed";
    const std::string files = std::to_string(report.count) + (report.count == 1 ? " file" : " files");
    const char* verb = report.action == Action::Encode ? " to encode: " : " to decode: ";
    std::string head = files + verb + counts + ".";
    // The counts are unsigned: without the min, more results than report.count would wrap round to
    // a huge number instead of giving 0.
    const std::size_t notRun = report.count - std::min(report.count, report.results.size());
    // With 5 files and 2 results, 3 were not run. Cancelled, the head says "after file 2" and 3
    // not started. Stopped by an error, it says "at file 3" and 2 not started: the file that
    // failed left no result and is taken off. "told next" counts on the caller to show that error
    // afterwards.
    if (notRun > 0 && report.cancelled)
        head = files + verb + "cancelled after file " + std::to_string(report.results.size()) + "; " + counts +
               ", and " + std::to_string(notRun) + " not started, left as they were.";
    else if (notRun > 0)
        head = files + verb + "stopped by an error at file " + std::to_string(report.results.size() + 1) +
               " (told next); " + counts + ", and " + std::to_string(notRun - 1) +
               " not started, left as they were.";
    // Each line brings its newline in front, so the head joins on directly and the text has no
    // newline at its end.
    return head + lines;
}

namespace folder {

// Verb phrases without a full stop, made to follow the name of an archive or an entry, as the
// ArchiveRefused text in Describe does with its cause. None gives an empty text.
std::string RefusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None: break;
    case Refusal::Unreadable: return "is not a tar archive that can be read";
    case Refusal::OutsideName: return "names a place outside the folder";
    case Refusal::EmptyName: return "holds an entry with an empty name";
    case Refusal::NotAFolder: return "names a folder but is not one";
    case Refusal::EmptyLink: return "is a symbolic link with an empty target";
    case Refusal::LinkOutside: return "is a symbolic link that leads out of the folder";
    case Refusal::ThroughLink: return "would be written through a symbolic link or into a file";
    case Refusal::HardLinkOutside: return "is a hard link to a file that is not an earlier file of the archive";
    case Refusal::SpecialFile: return "is a device, named pipe or other special file";
    case Refusal::Repeated: return "repeats the name of an earlier entry";
    case Refusal::TooManyEntries: return "holds more entries than a folder can be restored with";
    case Refusal::ScratchName:
        return "is named as the scratch folders of restores are, a name no restored folder takes";
    }
    return std::string();
}

// A predicate like the refusals above. The unit is said once, with the needed size: 1 and 0 give
// "needs 1 byte, 0 free".
std::string NoRoomText(std::uint64_t needed, std::uint64_t free)
{
    return "needs " + Bytes(needed) + ", " + std::to_string(free) + " free";
}

}  // namespace folder
}  // namespace veilbox

// --- Passphrase strength -------------------------------------------------------
namespace veilbox {

std::string DescribeGuessTime(const PassphraseStrength& s)
{
    // All limits are in seconds, and each is the first value of the next word: exactly 60 reads
    // "minutes". A month has 31 days, so 90,000 seconds, past the 86,400 of a day and below
    // 2,678,400, reads "days". An infinite time fails every comparison and reads "centuries".
    constexpr double kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour, kMonth = 31 * kDay,
                     kYear = 365 * kDay, kCentury = 100 * kYear;
    const double t = s.seconds;
    const char* when = t < 1          ? "under a second"
                       : t < kMinute  ? "seconds"
                       : t < kHour    ? "minutes"
                       : t < kDay     ? "hours"
                       : t < kMonth   ? "days"
                       : t < kYear    ? "months"
                       : t < kCentury ? "years"
                                      : "centuries";
    return std::string("guessed in ") + when;
}

std::string DescribeStrength(const PassphraseStrength& s)
{
    // Scores 0 and 1 both fall in under two minutes at the model's rate.
    static const char* const kWords[] = {"very weak", "very weak", "weak", "fair", "strong"};
    // Keeps the index inside the five words: a score of -1 is taken as 0 and one of 7 as 4.
    const int score = s.score < 0 ? 0 : s.score > 4 ? 4 : s.score;
    return std::string(kWords[score]) + " \u2014 " + DescribeGuessTime(s);
}

// Does not look at the score: whether a warning is due is for the caller to decide.
std::string DescribeWeakPassphrase(const PassphraseStrength& s)
{
    return "warning: the passphrase is weak: " + DescribeGuessTime(s);
}

}  // namespace veilbox

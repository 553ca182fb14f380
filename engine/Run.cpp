// Run and Check: the refusals (detail/Checks), then the writer of the
// format (detail/LayeredWriter, detail/StrongWriter), then the output's
// name and the input's end (detail/Finish), with the outcome as a value.
#include "engine/Run.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/Plan.h"
#include "engine/detail/Checks.h"
#include "engine/detail/Finish.h"
#include "engine/detail/LayeredWriter.h"
#include "engine/detail/RunProgress.h"
#include "engine/detail/Stop.h"
#include "engine/detail/StrongWriter.h"
#include "platform/FileIO.h"

namespace veilbox {
namespace {

using detail::Stopped;

class TRun {
public:
    explicit TRun(const RunRequest& request) : r_(request), progress_(request.progress, request.cancel), input_(request)
    {
        res_.action = r_.action;
        res_.input = r_.input;
        res_.output = r_.output;
        res_.backup = r_.backup ? r_.BackupTarget() : std::string();
        res_.strong = r_.action == Action::Upgrade;
        res_.inputStream = r_.inputFd >= 0;
        res_.outputStream = r_.outputFd >= 0;
        res_.folder = r_.folder;
    }

    RunResult Go();
    // The refusals Go would make before any work, with no side effect.
    RunResult Check();
    // The end of a run that a failure thrown past the steps' own guards
    // stopped: the output stands if it took its name, else the outcome
    // (cause).
    RunResult Broken(Outcome outcome, const Cause& cause)
    {
        if (published_) {
            Notice notice;
            notice.kind = Notice::Kind::Unfinished;
            notice.file = r_.input;
            notice.cause = cause;
            res_.notices.push_back(notice);
            return res_;
        }
        detail::Stop stop = detail::StopAt(outcome, r_.input);
        stop.cause = cause;
        return End(stop);
    }

private:
    RunResult End(const detail::Stop& stop)
    {
        detail::Apply(stop, res_);
        return res_;
    }
    void Encode(detail::TRunPlan& plan);
    // A folder's lock: its tar into the age file, then the folder removed
    // when the user can open that.
    void EncodeFolder(detail::TRunPlan& plan);
    // A decode, and an upgrade: the output written, then the input made
    // ready and deleted when the run may delete it.
    void Decode(detail::TRunPlan& plan);
    // What a failure thrown by the writing step was: in a layered decode
    // (and an upgrade), an input shorter than its layers claim is damaged.
    Stopped Guarded(bool layeredInput, const std::function<Stopped()>& work) const
    {
        return detail::Guard(r_.input, [&](const Cause& cause) {
            if (layeredInput && cause.error == ioerr::ReadBeyondEnd) return Outcome::Damaged;
            if (cause.error == ioerr::AccessDenied && !r_.output.empty() && cause.file == r_.output)
                return Outcome::OutputReadOnly;
            return Outcome::IoFailed;
        }, work);
    }
    // The writer of the run's format: the strong writer for a run without
    // scratch files.
    detail::TWriter& Writer(bool decoding, bool enhanced)
    {
        if (scratchless_) return strongWriter_.emplace(r_, progress_, enhanced, res_.released);
        return layeredWriter_.emplace(r_, progress_, decoding, enhanced);
    }
    // What the layers carry, once a layer was written (also by a run that
    // failed later).
    void NoteOwner()
    {
        if (!layeredWriter_ || !layeredWriter_->OwnerWritten()) return;
        res_.ownerWritten = true;
        res_.owner = layeredWriter_->Owner();
    }
    // A strong encode or decode given no passphrase and no key: what an
    // encode wrote anyone could open, and a decode has nothing to open
    // with. (An upgrade's age file is refused so before anything.)
    Stopped NoKey() const
    {
        const StrongSettings& s = r_.strong;
        if (!scratchless_ || r_.action == Action::Upgrade || !s.passphrase.empty() || !s.recipients.empty() ||
            !s.identities.empty())
            return std::nullopt;
        return detail::StopAt(Outcome::NoKey, r_.input);
    }
    void NoteBackupMiss(const std::optional<detail::BackupMiss>& miss)
    {
        if (!miss) return;
        res_.problem = miss->problem;
        res_.problemFile = miss->file;
    }

    const RunRequest& r_;
    TRunProgress progress_;
    RunResult res_;
    detail::TInput input_;
    bool scratchless_ = false;
    bool published_ = false;  // the output took its name
    std::optional<detail::TLayeredWriter> layeredWriter_;
    std::optional<detail::TStrongWriter> strongWriter_;
};

RunResult TRun::Go()
{
    // The age file of an upgrade needs a key of its own: the layers'
    // passwords never become its passphrase.
    if (r_.action == Action::Upgrade && r_.strong.passphrase.empty() && r_.strong.recipients.empty() &&
        r_.strong.identities.empty())
        return End(detail::StopAt(Outcome::NoNewKey, r_.input));

    scratchless_ = detail::Scratchless(r_, input_);
    std::optional<platform::TDirectoryLock> lock;
    if (scratchless_) {
        res_.strong = true;
        // Pending files of killed runs where this run writes: their names
        // carry the writer's process, so a live run's file is never taken.
        if (r_.outputFd < 0) platform::RemoveStalePartials(platform::DirectoryOf(r_.output), r_.directory);
    } else {
        if (Stopped stop = detail::Lock(r_, lock.emplace())) return End(*stop);
        // Temporary files of killed runs, here and where this run writes.
        platform::RemoveStalePartials(".", r_.directory);
        platform::RemoveStalePartials(platform::DirectoryOf(r_.output), r_.directory);
        if (r_.backup) platform::RemoveStalePartials(platform::DirectoryOf(r_.BackupTarget()), r_.directory);
    }

    detail::TRunPlan plan;
    if (Stopped stop = detail::Allowed(r_, scratchless_, plan)) return End(*stop);
    if (r_.action == Action::Encode)
        Encode(plan);
    else
        Decode(plan);
    // Another run on the same input (or any program) may have deleted it
    // after this run read it: what the texts say of the input is checked
    // against its name first.
    if (r_.inputFd < 0 && !res_.Complete()) res_.inputGone = detail::InputGone(r_, plan);
    return res_;
}

// Only what can be told from the names and the files as they are now: no
// stale files removed, no backup made. The directory lock is taken for the
// moment of the check only: the scratch files of a run under way are that
// run's, not files left behind.
RunResult TRun::Check()
{
    scratchless_ = detail::Scratchless(r_, input_);
    if (scratchless_) res_.strong = true;
    platform::TDirectoryLock lock;
    if (!scratchless_)
        if (Stopped stop = detail::Lock(r_, lock)) return End(*stop);
    detail::TRunPlan plan;
    if (Stopped stop = detail::Allowed(r_, scratchless_, plan)) return End(*stop);
    if (Stopped stop = detail::InputReady(r_, input_, res_)) return End(*stop);
    return res_;
}

void TRun::Encode(detail::TRunPlan& plan)
{
    if (Stopped stop = NoKey()) {
        End(*stop);
        return;
    }
    if (r_.folder) {
        EncodeFolder(plan);
        return;
    }
    const bool fromFile = r_.inputFd < 0;
    if (fromFile) {
        // A copy that failed because there is no input is told as a
        // missing input below.
        const std::optional<detail::BackupMiss> miss = detail::Backup(r_);
        NoteBackupMiss(miss);
        if (miss && platform::FileExists(r_.input, r_.directory)) {
            detail::Stop stop = detail::StopAt(Outcome::BackupFailed, r_.input);
            stop.problem = miss->problem;
            stop.problemFile = miss->file;
            End(stop);
            return;
        }
        if (Stopped stop = detail::InputReady(r_, input_, res_)) {
            End(*stop);
            return;
        }
    }

    platform::TFile in;
    detail::TWriter& writer = Writer(false, r_.enhanced);
    const Stopped stopped = Guarded(false, [&]() -> Stopped {
        if (fromFile) {
            in = input_.Take();
            plan.input = in.Status();
        }
        return writer.Write(fromFile ? &in : nullptr, plan);
    });
    NoteOwner();
    if (stopped) {
        End(*stopped);
        return;
    }
    res_.outcome = Outcome::Done;
    published_ = true;
    res_.file = r_.output;
    // Standard input has nothing to delete; bytes sent to standard output
    // cannot be known to have arrived, so the input stays.
    if (!fromFile || r_.outputFd >= 0) return;
    if (scratchless_) {
        if (std::optional<Notice> kept = detail::KeptForOthers(r_)) {
            res_.notices.push_back(*kept);
            return;
        }
    }
    for (Notice& notice : detail::FinishEncode(r_, in, plan)) res_.notices.push_back(std::move(notice));
}

void TRun::EncodeFolder(detail::TRunPlan& plan)
{
    if (Stopped stop = detail::InputReady(r_, input_, res_)) {
        End(*stop);
        return;
    }
    detail::TWriter& writer = Writer(false, false);
    const Stopped stopped = Guarded(false, [&]() -> Stopped { return writer.Write(nullptr, plan); });
    if (stopped) {
        End(*stopped);
        return;
    }
    res_.outcome = Outcome::Done;
    published_ = true;
    res_.file = r_.output;
    // Bytes sent to a descriptor cannot be known to have arrived: the
    // folder stays.
    if (r_.outputFd >= 0) return;
    if (std::optional<Notice> kept = detail::KeptForOthers(r_)) {
        res_.notices.push_back(*kept);
        return;
    }
    for (Notice& notice : detail::RemoveFolder(r_, strongWriter_->archived)) res_.notices.push_back(std::move(notice));
}

void TRun::Decode(detail::TRunPlan& plan)
{
    Stopped stop = detail::InputReady(r_, input_, res_);
    if (!stop) stop = NoKey();
    if (stop) {
        End(*stop);
        return;
    }
    const bool fromFile = r_.inputFd < 0;
    const bool upgrade = r_.action == Action::Upgrade;
    const bool layeredInput = !scratchless_ || upgrade;
    // Standard input has nothing to delete; bytes sent to standard output
    // cannot be known to have arrived, so the input of a strong decode
    // stays.
    const bool deletable = layeredInput || (fromFile && r_.outputFd < 0);

    platform::TFile in;
    // The file's marker decides the layers.
    detail::TWriter& writer = Writer(true, layeredInput ? res_.probedEnhanced : r_.enhanced);
    std::vector<Notice> notices;
    std::optional<detail::BackupMiss> missed;
    bool ready = false;
    const Stopped stopped = Guarded(layeredInput, [&]() -> Stopped {
        if (fromFile) {
            in = input_.Take();
            plan.input = in.Status();
        }
        if (Stopped stop = writer.Write(fromFile ? &in : nullptr, plan)) return stop;
        res_.outcome = Outcome::Done;
        published_ = true;
        // A restored folder's name is its archive's top folder's.
        if (r_.folder && strongWriter_) res_.output = strongWriter_->restored;
        res_.file = res_.output;
        if (!deletable) return std::nullopt;
        if (std::optional<Notice> kept = detail::KeptForOthers(r_)) {
            notices.push_back(*kept);
            return std::nullopt;
        }
        ready = detail::ReadyToDelete(r_, in, plan, notices, missed);
        return std::nullopt;
    });
    NoteOwner();
    NoteBackupMiss(missed);
    // A failure after the output took its name (the wipe) still stops the
    // run, and what was noted so far no longer holds.
    if (stopped) {
        End(*stopped);
        return;
    }
    for (Notice& notice : notices) res_.notices.push_back(std::move(notice));
    if (!ready) return;
    if (std::optional<Notice> notice = detail::DeleteInput(r_, in)) res_.notices.push_back(*notice);
}

// The one place where a failure thrown past the steps' own guards (an
// allocation that failed while the backup was copied, say) becomes the
// run's outcome: no caller ever sees an exception, and the unwinding took
// what the run held (scratch files, pending files, the directory lock).
template <typename Step>
RunResult Safely(const RunRequest& request, Step step)
{
    std::optional<TRun> run;
    Outcome outcome = Outcome::IoFailed;
    Cause cause;
    try {
        return step(run.emplace(request));
    } catch (const ECancelled&) {
        outcome = Outcome::Cancelled;
    } catch (const std::exception& e) {
        cause = detail::CauseOf(e);
    } catch (...) {
        cause.text = "an unexpected failure";
    }
    if (run) return run->Broken(outcome, cause);
    RunResult result;
    result.action = request.action;
    result.outcome = outcome;
    result.cause = cause;
    return result;
}

}  // namespace

RunResult Run(const RunRequest& request)
{
    return Safely(request, [](TRun& run) { return run.Go(); });
}

RunResult Check(const RunRequest& request)
{
    return Safely(request, [](TRun& run) { return run.Check(); });
}

}  // namespace veilbox

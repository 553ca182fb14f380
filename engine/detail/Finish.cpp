// The backup, publishing, and the input's end, for both formats.
#include "engine/detail/Finish.h"

#include "engine/MxCripto.h"
#include "engine/detail/Chores.h"
#include "engine/detail/RunProgress.h"

namespace veilbox::detail {
namespace {

Notice MakeNotice(Notice::Kind kind, const std::string& file, const Cause& cause = Cause())
{
    Notice notice;
    notice.kind = kind;
    notice.file = file;
    notice.cause = cause;
    return notice;
}

// True when the input is no longer what the run read.
bool InputChanged(platform::TFile& in, const TRunPlan& plan) { return !in.Status().SameContent(plan.input); }

}  // namespace

std::optional<BackupMiss> Backup(const RunRequest& r)
{
    if (!r.backup) return std::nullopt;
    BackupMiss miss;
    if (chores::MakeBackup(r.directory, r.input, r.backupDir, r.backupName, r.replaceBackup,
                           r.agreedBackup ? &*r.agreedBackup : nullptr, &miss.problem, &miss.file))
        return std::nullopt;
    return miss;
}

Stopped Publish(const RunRequest& r, platform::TPendingFile& out, unsigned mode, unsigned gid, const TRunPlan& plan,
                const TRunProgress& progress)
{
    out.Seal(mode, gid);
    if (progress.CancelRequested()) return StopAt(Outcome::Cancelled, r.input);
    switch (out.Publish(plan.output ? &*plan.output : nullptr)) {
    case platform::TPendingFile::Publication::Done: break;
    case platform::TPendingFile::Publication::NameTaken:
        return StopAt(Outcome::OutputNameTaken, r.output, Role::Output);
    case platform::TPendingFile::Publication::NameChanged:
        return StopAt(Outcome::OutputNameChanged, r.output, Role::Output);
    }
    return std::nullopt;
}

std::optional<Notice> KeptForOthers(const RunRequest& r)
{
    const bool userCanOpen = r.strong.recipients.empty() || !r.strong.identities.empty();
    if (r.action == Action::Decode || userCanOpen) return std::nullopt;
    return MakeNotice(Notice::Kind::KeptForOthers, r.input);
}

std::vector<Notice> FinishEncode(const RunRequest& r, platform::TFile& in, const TRunPlan& plan)
{
    try {
        if (InputChanged(in, plan)) return {MakeNotice(Notice::Kind::InputChanged, r.input)};
    } catch (const std::exception& e) {
        return {MakeNotice(Notice::Kind::InputUnchecked, r.input, CauseOf(e))};
    }
    if (r.security) {
        try {
            TMxCrypto::WipeFile(in);
        } catch (const std::exception& e) {
            // The output is complete, so it stays: the input may already be
            // partly zeroed.
            return {MakeNotice(Notice::Kind::WipeFailed, r.input, CauseOf(e))};
        }
    }
    if (std::optional<Notice> notice = DeleteInput(r, in)) return {*notice};
    return {};
}

bool ReadyToDelete(const RunRequest& r, platform::TFile& in, const TRunPlan& plan, std::vector<Notice>& notices,
                   std::optional<BackupMiss>& missed)
{
    if (InputChanged(in, plan)) {
        notices.push_back(MakeNotice(Notice::Kind::InputChanged, r.input));
        return false;
    }
    // A copy that failed because the input is gone is no reason to keep it.
    missed = Backup(r);
    if (missed && platform::FileExists(r.input, r.directory)) {
        Notice notice = MakeNotice(Notice::Kind::BackupNotMade, r.input);
        notice.problem = missed->problem;
        notice.problemFile = missed->file;
        notices.push_back(notice);
        return false;
    }
    if (r.security) TMxCrypto::WipeFile(in);
    return true;
}

std::optional<Notice> DeleteInput(const RunRequest& r, platform::TFile& in)
{
    const platform::TFile::Identity id = in.Id();
    in = platform::TFile();
    const int err = platform::RemoveEntry(r.input, id, r.directory);
    if (err == 0) return std::nullopt;
    Notice notice = MakeNotice(Notice::Kind::InputNotDeleted, r.input);
    notice.cause.error = err < 0 ? -1 : ioerr::FromErrno(err);
    notice.cause.file = r.input;
    notice.wiped = r.security;
    return notice;
}

bool InputGone(const RunRequest& r, const TRunPlan& plan)
{
    platform::TFile::Stamp now;
    const bool opened = !(plan.input.id == platform::TFile::Identity{});
    return !platform::EntryStatus(r.input, &now, nullptr, r.directory) || (opened && !(now.id == plan.input.id));
}

}  // namespace veilbox::detail

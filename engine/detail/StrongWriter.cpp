// The strong writer and the upgrade.
#include "engine/detail/StrongWriter.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/detail/Finish.h"
#include "engine/detail/FolderArchive.h"
#include "engine/detail/RunProgress.h"
#include "engine/detail/StrongIo.h"
#include "engine/layered/Layer.h"
#include "platform/UniqueFd.h"

namespace veilbox::detail {
namespace {

// One of the user's identities as a decode tries it: a locked key whose
// passphrase does not unlock it is a key that does not open the file.
class TUserIdentity : public age::Identity {
public:
    explicit TUserIdentity(age::IdentityPtr inner) : inner_(std::move(inner)) {}
    age::Status Unwrap(const std::vector<age::Stanza>& stanzas, age::SecretBytes& fileKey) override
    {
        return Unwrap(stanzas, fileKey, age::CancelCheck());
    }
    age::Status Unwrap(const std::vector<age::Stanza>& stanzas, age::SecretBytes& fileKey,
                       const age::CancelCheck& cancelled) override
    {
        age::Status s = inner_->Unwrap(stanzas, fileKey, cancelled);
        if (s.code == age::Code::WrongPassphrase) s.code = age::Code::NoIdentity;
        return s;
    }
    age::Status Recipients(std::vector<age::RecipientPtr>& out) override { return inner_->Recipients(out); }
    bool IsPassphrase() const override { return inner_->IsPassphrase(); }

private:
    age::IdentityPtr inner_;
};

// Where a strong run writes: the pending file of the output's name, or the
// output descriptor.
struct TOutput {
    TOutput(const Endpoint& output, strong::TFailure& failure, std::uint64_t& released) : fd(output.fd)
    {
        if (output.IsDescriptor()) {
            sink = &fdSink.emplace(output.fd, released);
        } else {
            pending.emplace(output.name, output.directory);
            sink = &fileSink.emplace(pending->File(), failure);
        }
    }
    TOutput(const TOutput&) = delete;
    TOutput& operator=(const TOutput&) = delete;

    const int fd;
    std::optional<platform::TPendingFile> pending;
    std::optional<strong::TFileSink> fileSink;  // after pending: goes first
    std::optional<strong::TFdSink> fdSink;
    age::Sink* sink = nullptr;
};

// What a refusal of the age library came from, thrown for the run's Guard:
// a signal that ended a wait on a descriptor cancels the run; a kept
// failure of the file layer, and a descriptor's error (the system's, not the
// format's), are thrown as a file's. in: the input descriptor's source, if
// the run reads one.
void ThrowCause(const TOutput& out, const strong::TFdSource* in, const strong::TFailure& failure,
                const age::Status& status)
{
    if ((in && in->Interrupted()) || (out.fdSink && out.fdSink->Interrupted())) throw ECancelled{};
    failure.Rethrow();
    if (out.fdSink && out.fdSink->Error() != 0) {
        const int code = ioerr::FromErrno(out.fdSink->Error());
        const std::string where = out.fd == STDOUT_FILENO ? "standard output" : "descriptor " + std::to_string(out.fd);
        throw EInOutError(code, where + ": " + EInOutError::StandardText(code));
    }
    if (in && in->Error() != 0) throw EInOutError(ioerr::FromErrno(in->Error()), status.message);
}

}  // namespace

age::Status Encrypt(age::Encryptor& writer, age::Source& plain, const age::EncryptOptions& options,
                    const std::function<void()>& advance)
{
    age::Status status = writer.Begin(options);
    if (!status.ok()) return status;
    for (;;) {
        std::size_t room = 0;
        std::uint8_t* to = writer.Room(room);
        std::size_t got = 0;
        status = plain.Read(to, room, got);
        if (!status.ok()) return status;
        if (got == 0) break;
        advance();
        status = writer.Commit(got);
        if (!status.ok()) return status;
    }
    return writer.Finish();
}

age::Status Decrypt(age::Decryptor& reader, age::Sink& plain, const age::DecryptOptions& options,
                    const std::function<void()>& advance)
{
    age::Status status = reader.ReadHeader();
    if (!status.ok()) return status;
    status = reader.Unlock(options);
    if (!status.ok()) return status;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t got = 0;
        status = reader.ReadBatch(data, got);
        if (!status.ok()) return status;
        advance();
        if (got == 0) break;
        status = plain.Write(data, got);
        if (!status.ok()) return status;
    }
    return plain.Wait();
}

age::Status TStrongWriter::WriterSettings(age::EncryptOptions& options) const
{
    options.armor = r_.strong.armor;
    options.recipients = r_.strong.recipients;
    // The user's own identities: the file is locked for the recipients of
    // each as well (once each), so that the user can open it.
    for (const age::IdentityPtr& id : r_.strong.identities) {
        std::vector<age::RecipientPtr> own;
        if (age::Status s = id->Recipients(own); !s.ok()) return s;
        for (age::RecipientPtr& r : own) {
            const auto same = [&](const age::RecipientPtr& o) { return o->Encode() == r->Encode(); };
            if (std::none_of(options.recipients.begin(), options.recipients.end(), same))
                options.recipients.push_back(std::move(r));
        }
    }
    if (options.recipients.empty())
        options.recipients = {std::make_shared<age::ScryptRecipient>(r_.strong.passphrase, r_.strong.workFactor)};
    return age::Status::Ok();
}

Stop TStrongWriter::Failure(const age::Status& status) const
{
    if (status.code == age::Code::Cancelled) throw ECancelled{};
    const bool decoding = r_.action == Action::Decode;
    Stop stop = StopAt(Outcome::IoFailed, r_.input);
    stop.cause.text = Describe(status);
    switch (status.code) {
    case age::Code::NoIdentity: stop.outcome = Outcome::NoIdentity; break;
    case age::Code::WrongPassphrase: stop.outcome = Outcome::WrongKey; break;
    // A locked key is read as far as its public key until a file is for
    // it: what is wrong inside it shows only now.
    case age::Code::BadKey: stop.outcome = decoding ? Outcome::KeyUnusable : Outcome::IoFailed; break;
    case age::Code::WorkFactor: stop.outcome = Outcome::Unsupported; break;
    // Only a decode reads a header; a writer refuses to make one too long.
    case age::Code::HeaderSize: stop.outcome = decoding ? Outcome::Unsupported : Outcome::IoFailed; break;
    case age::Code::NotAge: stop.outcome = Outcome::InputNotLocked; break;
    case age::Code::Header:
    case age::Code::Armor:
    case age::Code::Payload:
    case age::Code::Truncated:
    case age::Code::TrailingData: stop.outcome = decoding ? Outcome::Damaged : Outcome::IoFailed; break;
    default: break;
    }
    return stop;
}

// One pass from the input (the open file, or the input descriptor) into the
// output (a pending file, or the output descriptor). What it wrote is gone
// unless it returns nothing.
Stopped TStrongWriter::Write(platform::TFile* in, const TRunPlan& plan)
{
    if (r_.folder) return WriteFolder(in, plan);
    strong::TFailure failure;
    std::optional<strong::TFileSource> fileSource;
    std::optional<layered::TLayerStack> stack;
    std::optional<strong::TLayersSource> layersSource;
    std::optional<strong::TFdSource> fdSource;
    age::Source* source;
    if (in) {
        in->AdviseSequential();
        progress_.Start(in->Size());
        if (r_.action == Action::Upgrade) {
            // Every layer's key is checked before anything is written.
            std::vector<std::string> keys = {r_.key2};
            if (enhanced_) keys.push_back(r_.middleKey);
            keys.push_back(r_.key1);
            stack.emplace(*in, keys);
            if (!stack->Open(&progress_)) return StopAt(Outcome::WrongKey, r_.input);
            source = &layersSource.emplace(*stack, failure);
        } else {
            source = &fileSource.emplace(*in, failure);
        }
    } else {
        source = &fdSource.emplace(input_.fd);
        progress_.Start(0);
    }
    auto readSoFar = [&] {
        return layersSource ? layersSource->Count() : fileSource ? fileSource->Count() : fdSource->Count();
    };

    TOutput out(output_, failure, released_);
    age::Sink* const sink = out.sink;
    auto fail = [&](const age::Status& status) -> Stop {
        ThrowCause(out, fdSource ? &*fdSource : nullptr, failure, status);
        return Failure(status);
    };
    std::uint64_t reported = 0;
    const std::function<void()> advance = [&] {
        const std::uint64_t now = readSoFar();
        progress_.Advance(now - reported);
        reported = now;
    };

    if (r_.action != Action::Decode) {
        age::EncryptOptions options;
        age::Status status = WriterSettings(options);
        if (!status.ok()) return fail(status);
        age::Encryptor writer(*sink);
        status = Encrypt(writer, *source, options, advance);
        if (!status.ok()) return fail(status);
    } else {
        age::DecryptOptions options;
        // A locked key's derivation ends on a cancel.
        options.cancelled = [this] { return progress_.CancelRequested(); };
        // A locked key whose own passphrase was wrong does not open the
        // file, and says which key: "Password incorrect" is about the
        // file's passphrase, which may not even have been asked.
        for (const age::IdentityPtr& id : r_.strong.identities)
            options.identities.push_back(std::make_shared<TUserIdentity>(id));
        if (!r_.strong.passphrase.empty())
            options.identities.push_back(std::make_shared<age::ScryptIdentity>(r_.strong.passphrase));
        age::Decryptor reader(*source);
        // The sink may still be writing from the reader when this block is
        // left.
        struct Settle {
            age::Sink& sink;
            ~Settle() { sink.Wait(); }
        } settle{*sink};
        const age::Status status = Decrypt(reader, *sink, options, advance);
        if (!status.ok()) return fail(status);
    }
    progress_.Finish();
    if (!out.pending) return std::nullopt;

    // With the input's group and permission bits (owner only for standard
    // input).
    if (in) return Publish(r_, *out.pending, in->Mode(), plan.input.gid, plan, progress_);
    return Publish(r_, *out.pending, 0600, static_cast<unsigned>(::getegid()), plan, progress_);
}

// The archive's callbacks never throw: a cancel is told by value and thrown
// here.
Stop TStrongWriter::FolderStop(const folder::Result& result, bool cancelled) const
{
    // A cancel that left part of a folder behind says so.
    const bool cancel = cancelled || result.outcome == Outcome::Cancelled;
    if (cancel && result.leftover.file.empty()) throw ECancelled{};
    Stop stop = StopAt(cancel ? Outcome::Cancelled : result.outcome, cancel ? r_.input : result.file);
    stop.kind = result.kind;
    stop.cause = result.cause;
    stop.leftover = result.leftover;
    // The archive names entries inside the folder: the run names them from
    // its directory.
    const std::string lockedFrom = platform::PrefixOf(r_.input);
    const std::string restoredTo = platform::PrefixOf(output_.name);
    switch (stop.outcome) {
    case Outcome::Damaged:
    case Outcome::IoFailed:
        stop.file = r_.input;
        if (stop.cause.file.empty() && !result.file.empty()) stop.cause.file = result.file;
        break;
    case Outcome::EntryUnsupported:
    case Outcome::EntryChanged:
        if (r_.action == Action::Encode) stop.file = lockedFrom + stop.file;
        break;
    case Outcome::FolderExists:
        if (r_.action != Action::Encode) {
            stop.file = restoredTo + stop.file;
            stop.role = Role::Output;
        }
        break;
    default: break;
    }
    if (r_.action != Action::Encode && !stop.leftover.file.empty()) stop.leftover.file = restoredTo + stop.leftover.file;
    return stop;
}

Stopped TStrongWriter::WriteFolder(platform::TFile* in, const TRunPlan& plan)
{
    strong::TFailure failure;
    // A report may throw a cancel, which must not cross the archive
    // library: it is kept and thrown once the library is left.
    bool cancelled = false;
    std::uint64_t reported = 0;
    auto report = [&](std::uint64_t now) {
        try {
            progress_.Advance(now - reported);
            reported = now;
        } catch (const ECancelled&) {
            cancelled = true;
        }
        return !cancelled;
    };
    folder::Hooks hooks;
    hooks.cancel = r_.cancel;

    if (r_.action == Action::Encode) {
        struct stat st {};
        if (::fstatat(r_.directory, r_.input.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            return StopAt(Outcome::InputMissing, r_.input);
        // A walk of stat calls gives the total the lock's reports count
        // towards; it reads no contents, so the folder is still read once.
        progress_.Start(folder::MeasureFolder(r_.directory, r_.input));
        TOutput out(output_, failure, released_);
        age::EncryptOptions options;
        age::Status status = WriterSettings(options);
        if (!status.ok()) return Failure(status);
        age::Encryptor writer(*out.sink);
        status = writer.Begin(options);
        if (!status.ok()) {
            ThrowCause(out, nullptr, failure, status);
            return Failure(status);
        }
        age::EncryptorSink sink(writer);
        hooks.progress = report;
        hooks.archived = [&](const std::string& entry, const struct stat& s) {
            archived.push_back(ReadEntry::Of(entry, s));
        };
        const folder::Result result = folder::ArchiveFolder(r_.directory, r_.input, sink, hooks);
        ThrowCause(out, nullptr, failure, age::Status::Ok());
        if (!result.ok() || cancelled) return FolderStop(result, cancelled);
        status = writer.Finish();
        if (!status.ok()) {
            ThrowCause(out, nullptr, failure, status);
            return Failure(status);
        }
        progress_.Finish();
        if (!out.pending) return std::nullopt;
        // An age file is no program: the folder's read and write bits, its
        // group; and its owner's to decode (a read-only input is refused),
        // whatever the folder's mode.
        return Publish(r_, *out.pending, (st.st_mode & 0666) | S_IWUSR, st.st_gid, plan, progress_);
    }

    // The restore: the age file read from the open input, the folder beside
    // the output's name.
    if (!in) return StopAt(Outcome::InputMissing, r_.input);
    in->AdviseSequential();
    progress_.Start(in->Size());
    strong::TFileSource source(*in, failure);
    age::DecryptOptions options;
    options.identities = r_.strong.identities;
    options.cancelled = [this] { return progress_.CancelRequested(); };
    if (!r_.strong.passphrase.empty())
        options.identities.push_back(std::make_shared<age::ScryptIdentity>(r_.strong.passphrase));
    age::Decryptor reader(source);
    age::Status status = reader.ReadHeader();
    if (status.ok()) status = reader.Unlock(options);
    if (!status.ok()) {
        failure.Rethrow();
        return Failure(status);
    }
    const std::string where = platform::DirectoryOf(output_.name);
    const platform::UniqueFd parentFd(::openat(output_.directory, where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.Valid()) {
        const int code = ioerr::FromErrno(errno);
        throw EInOutError(code, where + ": " + EInOutError::StandardText(code));
    }
    const int parent = parentFd.Get();
    // Killed restores' scratch folders where this one works.
    folder::RemoveStaleScratchFolders(parent);
    folder::Result result;
    {
        // The age file is read and opened on a thread of its own while the
        // files are written; it ends before any failure it kept is looked at.
        strong::TDecryptAhead tar(reader, source);
        hooks.progress = [&](std::uint64_t) { return report(tar.Count()); };
        result = folder::RestoreFolder(tar, parent, platform::BaseOf(output_.name), hooks);
        hooks.progress = nullptr;
    }
    failure.Rethrow();
    if (!result.ok() || cancelled) return FolderStop(result, cancelled);
    // The restore's last report (everything read) came before the folder
    // took its name, as a file's does.
    restored = platform::PrefixOf(output_.name) + result.published;
    return std::nullopt;
}

}  // namespace veilbox::detail

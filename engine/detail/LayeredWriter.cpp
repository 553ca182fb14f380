// The layered writer, with its scratch files.
#include "engine/detail/LayeredWriter.h"

#include <cstdint>
#include <optional>
#include <string>

#include "engine/detail/Chores.h"
#include "engine/detail/Finish.h"
#include "engine/detail/RunProgress.h"
#include "engine/layered/Format.h"
#include "engine/layered/Header.h"
#include "engine/layered/Layer.h"

namespace veilbox::detail {
namespace {

// The two scratch files that carry the inner layers between steps.
const char* const kGhost1 = chores::kScratchFiles[0];
const char* const kGhost2 = chores::kScratchFiles[1];

// A scratch file that this run created, exclusively and owner-only. The run
// keeps it open from writing to reading, so nothing put under its name
// meanwhile is ever read, and removes it only while the name still refers to
// the file it created.
class TScratch {
public:
    TScratch(int dir, const char* name)
        : dir_(dir), name_(name), file_(platform::TFile::CreateExclusive(name, dir)), id_(file_.Id())
    {
    }
    ~TScratch() { Remove(); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;

    platform::TFile& File() { return file_; }
    // Back to the start, for the next layer step to read what was written.
    void Rewind() { file_.Seek(0); }
    // Gives the file a name that nothing bears yet; a failure is the run's
    // stop, as a value.
    Stopped Rename(const char* to, const std::string& input)
    {
        if (!platform::RenameFile(name_, to, dir_)) {
            Stop stop = StopAt(Outcome::IoFailed, input);
            stop.cause.text = std::string("the scratch file ") + name_ + " could not be renamed to " + to;
            return stop;
        }
        name_ = to;
        file_.SetName(to);
        return std::nullopt;
    }
    void Remove()
    {
        if (!name_) return;
        file_ = platform::TFile();
        platform::RemoveEntry(name_, id_, dir_);
        name_ = nullptr;
    }

private:
    int dir_;
    const char* name_;
    platform::TFile file_;
    platform::TFile::Identity id_;
};

}  // namespace

const std::string& TLayeredWriter::OwnerField()
{
    if (!ownerWritten_) {
        owner_ = r_.owner;
        ownerField_ = layered::OwnerField(owner_);
        ownerWritten_ = true;
    }
    return ownerField_;
}

// From the open input through "Ghost1" (and "Ghost2" in enhanced mode) into
// the output. An encode uses the first key first; a decode peels the second
// key's layer first. A decode's key check fails before anything of that
// layer is written, and what the run wrote is gone by then.
Stopped TLayeredWriter::Write(platform::TFile* input, const TRunPlan& plan)
{
    platform::TFile& in = *input;
    const std::string& firstKey = decoding_ ? r_.key2 : r_.key1;
    const std::string& lastKey = decoding_ ? r_.key1 : r_.key2;
    const int dir = r_.directory;

    constexpr std::uint64_t kHeaderSize = layered::kHeaderSize;
    // Every step reads its source whole: the input, then each result in turn,
    // one header longer (encode) or shorter (decode) than its source.
    std::uint64_t total = 0;
    std::uint64_t source = in.Size();
    for (int step = 0; step < (enhanced_ ? 3 : 2); ++step) {
        total += source;
        source = decoding_ ? (source > kHeaderSize ? source - kHeaderSize : 0) : source + kHeaderSize;
    }
    progress_.Start(total);

    const std::string head = layered::Head(r_.signature, enhanced_);
    // An encode has no key to check; a decode checks each layer's key before
    // it writes anything of that layer.
    auto keyFits = [&](platform::TFile& from, const std::string& key) {
        return !decoding_ || layered::ReadHeader(from, key, &progress_);
    };
    auto step = [&](platform::TFile& from, platform::TFile& to, const std::string& key, bool last) {
        if (decoding_)
            layered::StripBody(from, to, key, &progress_, last);
        else
            layered::Write(from, to, key, head, OwnerField(), &progress_, last);
    };
    const Stop wrongKey = StopAt(Outcome::WrongKey, r_.input);

    if (!keyFits(in, firstKey)) return wrongKey;
    TScratch first(dir, kGhost1);
    step(in, first.File(), firstKey, false);
    std::optional<TScratch> second;
    TScratch* inner = &first;
    if (enhanced_) {
        first.Rewind();
        if (!keyFits(first.File(), r_.middleKey)) return wrongKey;
        second.emplace(dir, kGhost2);
        step(first.File(), second->File(), r_.middleKey, false);
        first.Remove();
        inner = &*second;
    } else if (Stopped stop = first.Rename(kGhost2, r_.input)) {
        return stop;
    }

    inner->Rewind();
    if (!keyFits(inner->File(), lastKey)) return wrongKey;
    platform::TPendingFile out(r_.output, dir);
    step(inner->File(), out.File(), lastKey, true);
    progress_.Finish();
    // With the input's group and permission bits.
    if (Stopped stop = Publish(r_, out, in.Mode(), plan.input.gid, plan, progress_)) return stop;
    inner->Remove();
    return std::nullopt;
}

}  // namespace veilbox::detail

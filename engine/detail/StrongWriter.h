#pragma once
// The strong writer: an age file written or read in one pass, straight into
// the output's pending file or the output descriptor; no scratch files. An
// upgrade is the layered reader (the layers stripped in memory) feeding the
// age writer. Not part of the component's interface.
//
// The seam for other inputs and outputs: Encrypt reads its plain bytes from
// any age::Source, and Decrypt writes them to any age::Sink. A file, a
// descriptor and a layered file are the sources here (strong::TFileSource,
// TFdSource, TLayersSource); a file and a descriptor the sinks (TFileSink,
// TFdSink). A producer that pushes its bytes (an archive writer's write
// callback) becomes a source whose Read asks it for more until its buffer
// holds some; a consumer that pulls (an archive reader's read callback)
// takes the batches Decrypt writes into a sink, or calls age::Decryptor's
// ReadBatch itself. Such an input or output needs its own source or sink,
// a way for TStrongWriter to be given it in place of the input file or the
// output name (Endpoint), and its checks in Checks.cpp; the sealing,
// publishing and the input's end (Finish) stay as they are.
#include <cstdint>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "age/Age.h"
#include "engine/Run.h"
#include "engine/detail/Endpoint.h"
#include "engine/detail/Finish.h"
#include "engine/detail/Writer.h"

namespace veilbox::folder {
struct Result;
}

class TRunProgress;

namespace veilbox::detail {

// Plain bytes from plain, read straight into the buffer of writer (over
// the output's sink), into a whole age file. advance is called after each
// read. The writer is the caller's, so that a failure is looked at while
// the sink may still hold it.
age::Status Encrypt(age::Encryptor& writer, age::Source& plain, const age::EncryptOptions& options,
                    const std::function<void()>& advance);
// The age file that reader (over the input's source) reads, its plain bytes
// written to plain in batches, from where they were opened: a deferred
// sink may still be writing from the reader when this returns with a
// failure, and is to be waited for before the reader goes. advance is
// called after each batch read.
age::Status Decrypt(age::Decryptor& reader, age::Sink& plain, const age::DecryptOptions& options,
                    const std::function<void()>& advance);

class TStrongWriter : public TWriter {
public:
    // enhanced: an upgrade's input has three layers. released counts the
    // bytes that went to the output descriptor.
    TStrongWriter(const RunRequest& r, TRunProgress& progress, bool enhanced, std::uint64_t& released)
        : r_(r), progress_(progress), enhanced_(enhanced), released_(released),
          input_(Endpoint::InputOf(r)), output_(Endpoint::OutputOf(r))
    {
    }
    Stopped Write(platform::TFile* in, const TRunPlan& plan) override;

    // A folder's lock: each entry the archive read, as it was then (folders
    // with a trailing "/"). A folder's restore: the name the folder took,
    // relative to the run's directory.
    ReadEntries archived;
    std::string restored;

private:
    // A folder run: the folder's tar into an age file, or an age file's tar
    // into a folder.
    Stopped WriteFolder(platform::TFile* in, const TRunPlan& plan);

    // What the age writer is given: the recipients and the recipient of
    // each of the user's identities, else the passphrase (a run given none
    // of them is refused before). Fails only when an identity cannot give
    // its recipients.
    age::Status WriterSettings(age::EncryptOptions& options) const;
    // The stop for a refusal of the age library.
    Stop Failure(const age::Status& status) const;
    // The stop for a lock or restore that the archive ended (or that a
    // cancel ended: cancelled), its names as the run's: an entry of the
    // folder locked, the folder restored or its leftover beside the output.
    // A cancel that left nothing behind is thrown.
    Stop FolderStop(const folder::Result& result, bool cancelled) const;

    const RunRequest& r_;
    TRunProgress& progress_;
    const bool enhanced_;
    std::uint64_t& released_;
    const Endpoint input_;
    const Endpoint output_;
};

}  // namespace veilbox::detail

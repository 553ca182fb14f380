#pragma once
// A layer's read and write on open files: one layer written or stripped,
// and the nested layers of a file stripped in one pass.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "engine/layered/Progress.h"

namespace layered {

class TKeystream;

// Writes the header (head: signature and marker, from Head; the owner field,
// from OwnerField; the key-check bytes), then the rest of in from its
// current position under the key. progress, when given, counts what is
// read; writeBack starts early write-back of out.
void Write(platform::TFile& in, platform::TFile& out, const std::string& key, const std::string& head,
           const std::string& ownerField, TProgress* progress, bool writeBack);
// Reads a layer's header and checks its key-check bytes.
bool ReadHeader(platform::TFile& in, const std::string& key, TProgress* progress);
// Strips the body of a layer whose header ReadHeader has just passed.
void StripBody(platform::TFile& in, platform::TFile& out, const std::string& key, TProgress* progress,
               bool writeBack);

// The nested layers of an open file stripped in one pass, in memory: each
// layer's plain bytes are the next layer's locked bytes, and the innermost
// layer's are the file's plain text. No layer is written anywhere, so
// nothing that the outer passwords alone would open reaches the disk.
class TLayerStack {
public:
    // keys: one for each layer, the outermost first. The file is read from
    // its start.
    TLayerStack(platform::TFile& in, const std::vector<std::string>& keys);
    ~TLayerStack();
    TLayerStack(const TLayerStack&) = delete;
    TLayerStack& operator=(const TLayerStack&) = delete;

    // Reads every layer's header, each through the layers around it, and
    // checks its key: false at the first that does not fit. A file too short
    // for the headers fails with 100. progress, when given, counts what is
    // read.
    bool Open(TProgress* progress);
    // Reads up to size bytes of the file into data and strips every layer
    // from them in place, so that data holds that many plain bytes. Fewer
    // only at the end of the file.
    std::size_t Read(std::uint8_t* data, std::size_t size);

private:
    platform::TFile& in_;
    std::vector<std::string> keys_;
    std::vector<std::unique_ptr<TKeystream>> streams_;
    std::vector<std::uint64_t> positions_;  // each layer's body bytes stripped so far
};

}  // namespace layered

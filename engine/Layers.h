#pragma once
// The layer steps on open files, shared by the component's single-layer
// operations and the run; not part of the component's interface.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "FileIO.h"

class TRunProgress;

namespace layers {

// Writes the 29-byte header (head: signature and marker, 6 bytes; the owner
// field, 21 bytes; the key-check bytes), then the rest of in from its
// current position under the key. run, when given, counts what is read and
// may cancel; writeBack starts early write-back of out.
void Write(platform::TFile& in, platform::TFile& out, const std::string& key, const std::string& head,
           const std::string& ownerField, TRunProgress* run, bool writeBack);
// Reads a layer's header and checks its key-check bytes.
bool ReadHead(platform::TFile& in, const std::string& key, TRunProgress* run);
// Strips the body of a layer whose head ReadHead has just passed.
void StripBody(platform::TFile& in, platform::TFile& out, const std::string& key, TRunProgress* run, bool writeBack);
// The same, handing the plain bytes to emit instead of writing a file, so
// that they never touch the disk.
void StripBodyInto(platform::TFile& in, const std::string& key, TRunProgress* run,
                   const std::function<void(const std::uint8_t*, std::size_t)>& emit);

// The owner field for an owner text. A text shorter than the field's 20
// characters is padded first ("%" and random bytes to 21) and the padded
// text replaces owner, so that every layer of one run carries the same field.
std::string OwnerField(std::string& owner);

}  // namespace layers

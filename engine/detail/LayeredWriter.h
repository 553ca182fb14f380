#pragma once
// The layered writer: the layer steps of one run, from the open input
// through the scratch files into the output. Not part of the component's
// interface.
#include <string>

#include "engine/Run.h"
#include "engine/detail/Writer.h"

class TRunProgress;

namespace veilbox::detail {

class TLayeredWriter : public TWriter {
public:
    // decoding strips the layers, else they are added; enhanced: three.
    TLayeredWriter(const RunRequest& r, TRunProgress& progress, bool decoding, bool enhanced)
        : r_(r), progress_(progress), decoding_(decoding), enhanced_(enhanced)
    {
    }
    Stopped Write(platform::TFile* in, const TRunPlan& plan) override;

    // Once a layer was written: the owner text as the layers carry it.
    bool OwnerWritten() const { return ownerWritten_; }
    const std::string& Owner() const { return owner_; }

private:
    const std::string& OwnerField();

    const RunRequest& r_;
    TRunProgress& progress_;
    const bool decoding_;
    const bool enhanced_;
    bool ownerWritten_ = false;
    std::string owner_;
    std::string ownerField_;
};

}  // namespace veilbox::detail

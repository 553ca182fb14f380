#pragma once
// The step of a run that reads the input and writes the output, one for
// each format behind this interface: LayeredWriter (the keyed layers
// through the scratch files) and StrongWriter (an age file in one pass, and
// an upgrade: the layered reader feeding the age writer). Not part of the
// component's interface.
#include <string>

#include "engine/detail/Checks.h"
#include "engine/detail/Stop.h"
#include "platform/FileIO.h"

namespace veilbox::detail {

class TWriter {
public:
    virtual ~TWriter() = default;
    // Reads in (open at its start; null when the input is a descriptor)
    // whole and writes the output, which takes its name only when complete
    // (through Publish). Nothing when it did; else the stop (a wrong key,
    // the strong file's refusals, the name taken meanwhile), with nothing
    // of the output left. Below the run's Guard: the file layer's errors and
    // a cancel are thrown.
    virtual Stopped Write(platform::TFile* in, const TRunPlan& plan) = 0;
};

}  // namespace veilbox::detail

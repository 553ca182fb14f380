#pragma once
// Where a run reads or writes: a name in a directory, or an open
// descriptor (standard input or output) that the run neither names nor
// closes. Not part of the component's interface.
#include <fcntl.h>

#include <string>

#include "engine/Run.h"

namespace veilbox::detail {

struct Endpoint {
    int directory = AT_FDCWD;
    std::string name;  // relative to directory unless absolute; empty for a descriptor
    int fd = -1;

    bool IsDescriptor() const { return fd >= 0; }

    static Endpoint InputOf(const RunRequest& r)
    {
        return r.inputFd >= 0 ? Endpoint{r.directory, std::string(), r.inputFd} : Endpoint{r.directory, r.input, -1};
    }
    static Endpoint OutputOf(const RunRequest& r)
    {
        return r.outputFd >= 0 ? Endpoint{r.directory, std::string(), r.outputFd}
                               : Endpoint{r.directory, r.output, -1};
    }
};

}  // namespace veilbox::detail

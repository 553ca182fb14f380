// The component's looks at a file and its whole runs, through the engine's
// value interface: its settings are a Choice, a run is Plan + Run, and the
// outcome is told through the information box.
#include <fcntl.h>

#include <cstdint>
#include <string>

#include "age/Armor.h"
#include "platform/FileIO.h"
#include "platform/Information.h"
#include "engine/MxCripto.h"
#include "engine/layered/Header.h"

FileState TMxCrypto::ProbeFile(const std::string& fileName)
{
    const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, fileName, choice_.signature);
    if (probe.state == veilbox::FileStatus::Locked) choice_.enhanced = probe.enhanced;
    return static_cast<FileState>(probe.state);
}

void TMxCrypto::ReadMarker(const std::string& fileName)
{
    platform::TFile file = platform::TFile::OpenExisting(fileName);
    std::uint8_t head[layered::kHeadSize];
    file.ReadExact(head, sizeof head);
    file.Close();
    choice_.enhanced = layered::TOuterHead(head, sizeof head).Enhanced();
}

std::string TMxCrypto::ReadOwner(const std::string& fileName) const
{
    platform::TFile file = platform::TFile::OpenExisting(fileName);
    std::uint8_t start[age::kDetectSize];
    const std::size_t got = file.ReadBlock(start, sizeof start);
    file.Close();
    // An age file names no owner; its header text is no owner field.
    if (got > 0 && age::LooksLikeAge(start, got)) return std::string();
    const layered::TOuterHead head(start, got);
    if (!head.HasOwnerField()) {
        // As a read of the field past the end would fail.
        EInOutError e(ioerr::ReadBeyondEnd);
        e.FileName = fileName;
        throw e;
    }
    return head.Owner();
}

veilbox::Choice TMxCrypto::Chosen(char action) const
{
    veilbox::Choice c = choice_;
    c.action = action == 'd' ? veilbox::Action::Decode : veilbox::Action::Encode;
    return c;
}

veilbox::RunRequest TMxCrypto::Request(char action) const { return veilbox::Plan(Chosen(action)); }

void TMxCrypto::Absorb(const veilbox::RunResult& result)
{
    if (result.probedLocked) choice_.enhanced = result.probedEnhanced;
    if (result.ownerWritten) choice_.owner = result.owner;
}

void TMxCrypto::Execute(char action)
{
    if (action != 'c' && action != 'd') return;
    const veilbox::RunResult result = veilbox::Run(Request(action));
    Absorb(result);
    const std::string text = veilbox::Describe(result);
    if (!text.empty()) platform::ShowInformation(text);
}

void TMxCrypto::RequestCancel() noexcept { veilbox::CancelRunsUnderWay(); }

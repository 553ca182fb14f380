// The file probe: the outermost header only, no key.
#include <cstdint>
#include <string>

#include "age/Armor.h"
#include "platform/FileIO.h"
#include "engine/Plan.h"
#include "engine/Run.h"
#include "engine/layered/Header.h"

// The first bytes of a file decide whether it is an age file, and hold a
// layered file's whole outer head: one read gives both.
static_assert(age::kDetectSize >= layered::kCheckAAt, "the first bytes read must hold the outer head");

veilbox::ProbeResult veilbox::ProbeOpen(platform::TFile& file, const std::string& signature)
{
    ProbeResult result;
    try {
        // An age file may be shorter than a layered head; its first bytes
        // decide before the head is needed.
        file.Seek(0);
        std::uint8_t start[age::kDetectSize];
        const std::size_t got = file.ReadBlock(start, sizeof start);
        file.Seek(0);
        if (got > 0 && age::LooksLikeAge(start, got)) {
            result.state = FileStatus::Locked;
            result.strong = true;
            return result;
        }
        // A file of 0 to 5 bytes has no head to read: it is denied, as any
        // file whose head cannot be read, yet it opens as any other.
        if (file.Size() < layered::kHeadSize) {
            result.state = FileStatus::Denied;
            result.shorterThanHead = true;
            return result;
        }
        const layered::TOuterHead head(start, got);
        if (!head.HasMarker()) {
            result.state = FileStatus::Denied;
            return result;
        }
        result.state = FileStatus::Free;
        result.damagedAge = age::LooksLikeDamagedAge(start, got);
        if (head.SignedWith(signature)) {
            result.state = FileStatus::Locked;
            result.damagedAge = false;
            result.enhanced = head.Enhanced();
            result.ownerReadable = head.HasOwnerField();
            if (result.ownerReadable) result.owner = head.Owner();
        }
    } catch (const EInOutError&) {
        result = ProbeResult();
        result.state = FileStatus::Denied;
    }
    return result;
}

veilbox::ProbeResult veilbox::Probe(int directory, const std::string& name, const std::string& signature,
                                    bool readOnly)
{
    if (!platform::FileExists(name, directory)) return ProbeResult();
    try {
        platform::TFile file = readOnly ? platform::TFile::OpenForReading(name, directory)
                                        : platform::TFile::OpenExisting(name, directory);
        ProbeResult result = ProbeOpen(file, signature);
        file.Close();
        // A folder is locked into NAME.tar.age: the name tells it, as it
        // tells the restore.
        result.folder = result.strong && RestoresFolder(name, std::nullopt);
        return result;
    } catch (const EInOutError&) {
        ProbeResult denied;
        denied.state = FileStatus::Denied;
        return denied;
    }
}

// The file probe and the owner reader: the outermost header only, no key.
#include <cstdint>
#include <cstring>
#include <string>

#include "age/Armor.h"
#include "platform/FileIO.h"
#include "MxCripto.h"

namespace {

constexpr std::size_t kHeadSize = 6;  // signature + marker

}  // namespace

namespace {

// The owner text of a 21-byte owner field: up to the first "%" or 0 byte.
std::string OwnerOfField(const char* field)
{
    const std::string text(field, TMxCrypto::MaxOwnerLength + 1);
    std::size_t end = text.find('%');
    if (end == std::string::npos) end = text.find('\0');
    return text.substr(0, end);  // npos keeps all 21 bytes
}

}  // namespace

veilbox::ProbeResult veilbox::ProbeOpen(platform::TFile& file, const std::string& signature)
{
    ProbeResult result;
    try {
        // An age file may be shorter than a layered head; its first bytes
        // decide before the head is needed.
        file.Seek(0);
        std::uint8_t start[age::kDetectSize];
        const std::size_t got = file.ReadBlock(start, sizeof start);
        if (got > 0 && age::LooksLikeAge(start, got)) {
            result.state = FileStatus::Locked;
            result.strong = true;
            file.Seek(0);
            return result;
        }
        // A file of 0 to 5 bytes has no head to read: it is denied, as any
        // file whose head cannot be read, yet it opens as any other.
        if (file.Size() < kHeadSize) {
            result.state = FileStatus::Denied;
            result.shorterThanHead = true;
            file.Seek(0);
            return result;
        }
        char head[kHeadSize];
        file.Seek(0);
        file.ReadExact(head, sizeof head);
        result.state = FileStatus::Free;
        result.damagedAge = age::LooksLikeDamagedAge(start, got);
        if (signature.size() >= TMxCrypto::SignatureLength &&
            std::memcmp(head, signature.data(), TMxCrypto::SignatureLength) == 0) {
            result.state = FileStatus::Locked;
            result.damagedAge = false;
            result.enhanced = head[5] == 'N';
            char field[TMxCrypto::MaxOwnerLength + 1];
            try {
                file.ReadExact(field, sizeof field);
                result.owner = OwnerOfField(field);
                result.ownerReadable = true;
            } catch (const EInOutError&) {
            }
        }
        file.Seek(0);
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
        static const std::string kFolderSuffix = ".tar.age";
        const std::string base = name.substr(name.rfind('/') + 1);
        result.folder = result.strong && base.size() > kFolderSuffix.size() &&
                        base.compare(base.size() - kFolderSuffix.size(), kFolderSuffix.size(), kFolderSuffix) == 0;
        return result;
    } catch (const EInOutError&) {
        ProbeResult denied;
        denied.state = FileStatus::Denied;
        return denied;
    }
}

FileState TMxCrypto::ProbeFile(const std::string& fileName)
{
    const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, fileName, signature_);
    if (probe.state == veilbox::FileStatus::Locked) ehnanced_ = probe.enhanced;
    return static_cast<FileState>(probe.state);
}

void TMxCrypto::ReadMarker(const std::string& fileName)
{
    platform::TFile file = platform::TFile::OpenExisting(fileName);
    char head[kHeadSize];
    file.ReadExact(head, sizeof head);
    file.Close();
    ehnanced_ = head[5] == 'N';
}

std::string TMxCrypto::ReadOwner(const std::string& fileName)
{
    platform::TFile file = platform::TFile::OpenExisting(fileName);
    // An age file names no owner; its header text is no owner field.
    std::uint8_t start[age::kDetectSize];
    const std::size_t got = file.ReadBlock(start, sizeof start);
    if (got > 0 && age::LooksLikeAge(start, got)) return std::string();
    file.Seek(0);
    char head[kHeadSize];
    char field[MaxOwnerLength + 1];
    file.ReadExact(head, sizeof head);
    file.ReadExact(field, sizeof field);
    file.Close();

    return OwnerOfField(field);
}

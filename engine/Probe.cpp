// The file probe and the owner reader: the outermost header only, no key.
#include <cstdint>
#include <cstring>
#include <string>

#include "FileIO.h"
#include "MxCripto.h"

namespace {

constexpr std::size_t kHeadSize = 6;  // signature + marker

}  // namespace

FileState TMxCrypto::ProbeFile(const std::string& fileName)
{
    if (!platform::FileExists(fileName)) return stMissing;
    try {
        platform::TFile file = platform::TFile::OpenExisting(fileName);
        char head[kHeadSize];
        file.ReadExact(head, sizeof head);
        FileState state = stFree;
        if (std::memcmp(head, signature_.data(), SignatureLength) == 0) {
            // Reads the marker through its own open while ours is held.
            ReadMarker(fileName);
            state = stLocked;
        }
        file.Close();
        return state;
    } catch (const EInOutError&) {
        return stDenied;
    }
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
    char head[kHeadSize];
    char field[MaxOwnerLength + 1];
    file.ReadExact(head, sizeof head);
    file.ReadExact(field, sizeof field);
    file.Close();

    const std::string text(field, sizeof field);
    std::size_t end = text.find('%');
    if (end == std::string::npos) end = text.find('\0');
    return text.substr(0, end);  // npos keeps all 21 bytes
}

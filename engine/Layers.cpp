// The component's single-layer operations, over named files, on the layered
// format of engine/layered/.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/FileIO.h"
#include "engine/MxCripto.h"
#include "engine/layered/Header.h"
#include "engine/layered/Layer.h"

std::uint8_t TMxCrypto::KeyCheckA(const std::string& key) { return layered::KeyCheckA(key); }
std::uint8_t TMxCrypto::KeyCheckB(const std::string& key) { return layered::KeyCheckB(key); }

void TMxCrypto::WriteLayer(platform::TFile& in, platform::TFile& out, const std::string& key)
{
    // The owner text is padded in place, as the layers carry it.
    const std::string ownerField = layered::OwnerField(choice_.owner);
    layered::Write(in, out, key, layered::Head(choice_.signature, choice_.enhanced), ownerField, nullptr, false);
}

namespace {

// Gives a finished layer its name: the step replaces a file already there,
// but only the one that was there when the step began.
void PublishLayer(platform::TPendingFile& out, const platform::TFile& in, const std::string& target,
                  const std::optional<platform::TFile::Identity>& existing)
{
    const platform::TFile::Stamp source = in.Status();
    out.Seal(in.Mode(), source.gid);
    if (out.Publish(existing ? &*existing : nullptr) != platform::TPendingFile::Publication::Done)
        throw EInOutError(ioerr::AccessDenied, "another file took the name \"" + target + "\" during the step");
}

std::optional<platform::TFile::Identity> ExistingFile(const std::string& name)
{
    platform::TFile::Stamp stamp;
    if (!platform::EntryStatus(name, &stamp, nullptr)) return std::nullopt;
    return stamp.id;
}

}  // namespace

void TMxCrypto::EncodeLayer(const std::string& source, const std::string& target, const std::string& key)
{
    platform::TFile in = platform::TFile::OpenExisting(source);
    const auto existing = ExistingFile(target);
    platform::TPendingFile out(target);
    WriteLayer(in, out.File(), key);
    PublishLayer(out, in, target, existing);
    in.Close();
}

LayerResult TMxCrypto::DecodeLayer(const std::string& source, const std::string& target, const std::string& key)
{
    platform::TFile in = platform::TFile::OpenExisting(source);
    if (!layered::ReadHeader(in, key, nullptr)) {
        in.Close();
        return lrBadKey;
    }
    const auto existing = ExistingFile(target);
    platform::TPendingFile out(target);
    layered::StripBody(in, out.File(), key, nullptr, false);
    PublishLayer(out, in, target, existing);
    in.Close();
    return lrDone;
}

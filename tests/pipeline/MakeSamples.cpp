// Writes the sample encoded files of tests/pipeline/samples with the current
// engine. Run once; the files are committed so that a later change to the
// writer that breaks old files shows up in the samples test. The broken
// samples are byte edits of the good ones. Expectations live in the
// hand-written MANIFEST, not here.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Information.h"
#include "engine/MxCripto.h"
#include "tests/support/Helpers.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "make_samples: %s\n", why.c_str());
    std::exit(1);
}

struct Keys {
    const char* p1;
    const char* o1;
    const char* p2;
    const char* o2;
};

const Keys kKeys = {"Amber7", "p4q8r2", "Birch9", "m3n7"};

void Encode(const fs::path& dir, const std::string& plainName, const std::string& target, const Keys& k,
            const std::string& owner, bool enhanced, const std::string& signature = "LOCKE")
{
    TMxCrypto c(nullptr);
    c.SetSignature(signature);
    c.SetOffSet1(k.o1);
    c.SetOffSet2(k.o2);
    c.SetPassword1(k.p1);
    c.SetPassword2(k.p2);
    c.SetOwner(owner);
    c.SetEhnanced(enhanced);
    // Execute deletes its input: work on a copy.
    fs::copy_file(dir / plainName, dir / "work.tmp", fs::copy_options::overwrite_existing);
    c.SetFile_In((dir / "work.tmp").string());
    c.SetFile_Out((dir / target).string());
    c.Execute('c');
    if (fs::exists(dir / "work.tmp")) Die("encode of " + target + " failed");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) Die("usage: veilbox_make_samples <samples directory>");
    const fs::path dir = argv[1];
    platform::SetInformationHandler([](const std::string& text) { Die("message: " + text); });

    std::string text;
    for (int i = 0; i < 8; ++i) text += "Sample line " + std::to_string(i) + ": the quick brown fox, 0123456789.\n";
    WriteAll(dir / "text.plain", text);
    std::string blocks(30007, '\0');
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    WriteAll(dir / "blocks.plain", blocks);
    WriteAll(dir / "empty.plain", "");

    const Keys digitMiddle = {"Amber7", "p4q8r2", "Birch9", "7kz"};  // middle key of six digits
    const Keys shortMiddle = {"Amber7", "p4q8r2", "Birch9", "Az9"};  // middle key "130", 0 and fill
    Encode(dir, "text.plain", "normal.vbx", kKeys, "Veilbox sample owner", false);
    Encode(dir, "blocks.plain", "enhanced.vbx", digitMiddle, "Twenty chars owner!!", true);
    Encode(dir, "text.plain", "enhanced-short-middle.vbx", shortMiddle, "Eve", true);
    Encode(dir, "empty.plain", "empty.vbx", kKeys, "Owner of empty file.", false);
    Encode(dir, "text.plain", "foreign.vbx", kKeys, "Veilbox sample owner", false, "VAULT");

    const std::string normal = ReadAll(dir / "normal.vbx");
    std::string edited = normal;
    edited[5] = 'X';
    WriteAll(dir / "marker-x.vbx", edited);
    edited[5] = 'N';
    WriteAll(dir / "marker-n-on-normal.vbx", edited);
    edited = normal;
    edited[27] = static_cast<char>(edited[27] ^ 0x5A);
    WriteAll(dir / "bad-check.vbx", edited);
    WriteAll(dir / "short-5.bin", normal.substr(0, 5));
    WriteAll(dir / "short-6.bin", normal.substr(0, 6));
    WriteAll(dir / "short-26.bin", normal.substr(0, 26));
    WriteAll(dir / "short-28.bin", normal.substr(0, 28));
    WriteAll(dir / "body-short.vbx", normal.substr(0, 40));
    const std::string enhanced = ReadAll(dir / "enhanced.vbx");
    WriteAll(dir / "tail-cut.vbx", enhanced.substr(0, enhanced.size() - 7));
    return 0;
}

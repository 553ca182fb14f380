#pragma once
// The helpers of tests/support that need no GoogleTest: a recorder for
// information messages and small file helpers. The fuzz targets' checks and
// the sample writers use them as the tests do (TestSupport.h brings them in).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/Information.h"

namespace testsupport {

namespace fs = std::filesystem;

// Records every information message while it lives.
class MessageRecorder {
public:
    MessageRecorder()
    {
        previous_ = platform::SetInformationHandler([this](const std::string& text) { messages.push_back(text); });
    }
    ~MessageRecorder() { platform::SetInformationHandler(std::move(previous_)); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<std::string> messages;

private:
    platform::InformationHandler previous_;
};

inline std::string ReadAll(const fs::path& path)
{
    // One read of the whole size: a byte-at-a-time copy is slow under the
    // sanitizers and the files run to several MiB.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::string(std::istreambuf_iterator<char>(in), {});  // missing, or not seekable
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

inline void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string RandomBytes(std::size_t count, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string s(count, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

inline void MakeReadOnly(const fs::path& path) { ::chmod(path.c_str(), 0444); }

}  // namespace testsupport

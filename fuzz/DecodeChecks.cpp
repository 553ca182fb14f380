/*
 * Puts one byte string on disk as an engine input, probes it, reads its owner, strips one layer,
 * decodes it whole, and compares the results with what the bytes themselves say. CheckInput enters
 * the private directory, RunAll takes the steps, Checker adds mismatches to the Outcome as text,
 * and CheckInput then sweeps the directory. A mismatch does not stop the run, so one input can
 * report several. The steps use relative names and so depend on the current directory; the whole
 * decode comes last because its success removes the input.
 */
#include "DecodeChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "engine/Run.h"
#include "engine/MxCripto.h"
#include "tests/support/Helpers.h"

namespace decodecheck {
namespace {

namespace fs = std::filesystem;
using testsupport::MessageRecorder;
using testsupport::ReadAll;

const char* const kInput = "locked.in";
const char* const kOutput = "plain.out";
const char* const kLayer = "layer.out";
// Has to equal the prefix in platform/FileIO.cpp; if the two differ, a leftover temporary file is
// reported merely as an unexpected one.
const char* const kPartialPrefix = ".veilbox-partial-";
constexpr mode_t kInputMode = 0600;

// O_EXCL makes a name that already exists an error, so a leftover is never written over. Empty
// bytes skip the loop and leave an empty file.
void WriteNew(const char* name, const std::string& bytes)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kInputMode);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), std::string("creating ") + name);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Kept before close, which may set errno itself.
            const int err = errno;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), std::string("writing ") + name);
        }
        // A write may take part of the data; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// What is at a name, without following a link.
struct Entry {
    bool exists = false;
    bool regular = false;
    mode_t mode = 0;
    std::uint64_t size = 0;
};

// When lstat fails for whatever reason, the default entry comes back, with exists false.
Entry Look(const char* name)
{
    Entry e;
    struct stat st {};
    if (::lstat(name, &st) != 0) return e;
    e.exists = true;
    e.regular = S_ISREG(st.st_mode);
    // The mask keeps the set-id and sticky bits too, so gaining one of them shows up as a changed
    // mode.
    e.mode = st.st_mode & 07777;
    e.size = static_cast<std::uint64_t>(st.st_size);
    return e;
}

std::string Octal(mode_t mode)
{
    // Four octal digits and the terminator fit, since Look masks the mode to 07777; 0600 prints as
    // "0600".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
    return text;
}

// Holds references only, so the bytes and the Outcome must outlive it; in RunAll both belong to
// the caller.
class Checker {
public:
    Checker(const std::string& bytes, Outcome& outcome) : bytes_(bytes), outcome_(outcome) {}

    void Fail(const std::string& what) { outcome_.failures.push_back(what); }

    // The input must still be the very file that was written.
    void InputKept(const std::string& after)
    {
        const Entry e = Look(kInput);
        if (!e.exists) return Fail(after + ": the input is gone");
        // A missing or non-regular input ends the check here, as its bytes cannot be compared. A
        // wrong mode alone does not, so mode and bytes can both be reported.
        if (!e.regular) return Fail(after + ": the input is no longer a regular file");
        if (e.mode != kInputMode) Fail(after + ": the input's mode changed to " + Octal(e.mode));
        if (ReadAll(kInput) != bytes_) Fail(after + ": the input's bytes changed");
    }

    void Absent(const char* name, const std::string& after)
    {
        // Look does not follow links, so even a dangling link counts as existing.
        if (Look(name).exists) Fail(after + ": \"" + name + "\" exists");
    }

private:
    const std::string& bytes_;
    Outcome& outcome_;
};

// The current directory for one input; the previous one comes back after.
class InDirectory {
public:
    // The old directory is held as a descriptor rather than a path, so the way back works even if
    // it is renamed meanwhile.
    explicit InDirectory(const fs::path& dir) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (previous_ < 0 || ::chdir(dir.c_str()) != 0) {
            // The destructor does not run for a constructor that throws, so the descriptor is
            // released here.
            if (previous_ >= 0) ::close(previous_);
            throw std::system_error(errno, std::generic_category(), "entering " + dir.string());
        }
    }
    ~InDirectory()
    {
        if (::fchdir(previous_) != 0) std::abort();  // the caller's relative paths would be wrong
        ::close(previous_);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    int previous_;
};

// An unset field calls no setter and leaves the engine's own value; security has no unset state
// and is passed on each time.
void Apply(TMxCrypto& crypto, const Settings& s)
{
    // The offsets before the passwords, as the window sets them.
    if (s.signature) crypto.SetSignature(*s.signature);
    if (s.offset1) crypto.SetOffSet1(*s.offset1);
    if (s.offset2) crypto.SetOffSet2(*s.offset2);
    if (s.password1) crypto.SetPassword1(*s.password1);
    if (s.password2) crypto.SetPassword2(*s.password2);
    crypto.SetSecurity(s.security);
}

void RunAll(const std::string& bytes, const Settings& settings, Outcome& outcome)
{
    Checker check(bytes, outcome);
    const std::size_t size = bytes.size();
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise compare as
    // negative. There is no range check, so the size has to be tested before an index is used.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };

    TMxCrypto crypto(nullptr);
    Apply(crypto, settings);
    MessageRecorder rec;
    WriteNew(kInput, bytes);

    // The probe: the outer head only.
    const FileState state = crypto.ProbeFile(kInput);
    // The head is 6 bytes, with the marker at index 5. With the signature "LOCKE", the input
    // "LOCKEN" is expected to be locked, while "LOCKE" alone has 5 bytes and is expected to be
    // denied.
    const bool signed_ = size >= 6 && bytes.compare(0, TMxCrypto::SignatureLength, crypto.Signature()) == 0;
    const FileState expected = size < 6 ? stDenied : signed_ ? stLocked : stFree;
    if (state != expected)
        check.Fail("ProbeFile gave " + std::to_string(state) + ", the head says " + std::to_string(expected));
    if (state == stLocked && crypto.Ehnanced() != (byte(5) == 'N'))
        check.Fail("ProbeFile set Ehnanced against the marker byte");
    check.InputKept("after ProbeFile");

    // The owner, asked for only of a locked file, as the window does.
    if (state == stLocked) {
        // The owner field starts right after the 6-byte head and takes MaxOwnerLength + 1 bytes;
        // fieldEnd is the smallest file size that holds it whole.
        constexpr std::size_t fieldEnd = 6 + TMxCrypto::MaxOwnerLength + 1;
        try {
            const std::string owner = crypto.ReadOwner(kInput);
            // ReadOwner has to succeed exactly when the field is whole: success on a shorter file
            // fails here, an error on a long enough one fails in the catch below.
            if (size < fieldEnd) check.Fail("ReadOwner read an owner field the file does not hold");
            if (bytes.compare(6, owner.size(), owner) != 0 || owner.size() > TMxCrypto::MaxOwnerLength + 1)
                check.Fail("ReadOwner gave bytes that are not the start of the owner field");
        } catch (const EInOutError& e) {
            if (size >= fieldEnd) check.Fail(std::string("ReadOwner failed on a whole owner field: ") + e.what());
        }
        check.InputKept("after ReadOwner");
    }

    // One layer stripped into a new name with the outer key.
    {
        const std::string& key = crypto.Key2();
        constexpr std::size_t header = TMxCrypto::HeaderSize;
        // The two key check bytes are the last of the header. The size is tested first, so byte()
        // is not asked for an index past the end.
        const bool keyFits = size >= header && byte(header - 2) == TMxCrypto::KeyCheckA(key) &&
                             byte(header - 1) == TMxCrypto::KeyCheckB(key);
        try {
            const LayerResult r = crypto.DecodeLayer(kInput, kLayer, key);
            if (size < header) check.Fail("DecodeLayer took a file shorter than a header");
            // lrDone and keyFits must agree both ways: a wrong key let through and a right key
            // refused are both failures.
            if (r == lrDone) {
                if (!keyFits) check.Fail("DecodeLayer passed a key check that the header does not hold");
                const Entry layer = Look(kLayer);
                if (!layer.regular || layer.size != size - header)
                    check.Fail("DecodeLayer's output is not the body's length");
            } else {
                if (keyFits) check.Fail("DecodeLayer refused the key that the header holds");
                check.Absent(kLayer, "after DecodeLayer refused the key");
            }
        } catch (const EInOutError& e) {
            // An error is the expected answer only for a file shorter than one header, and even
            // then no output may remain.
            if (size >= header) check.Fail(std::string("DecodeLayer failed on a whole header: ") + e.what());
            check.Absent(kLayer, "after DecodeLayer failed");
        }
        check.InputKept("after DecodeLayer");
        ::unlink(kLayer);
    }
    if (!rec.messages.empty())
        check.Fail("the probe, the owner reader or DecodeLayer showed \"" + rec.messages[0] + "\"");
    // Cleared so that the check after the run sees only messages shown by the run itself.
    rec.messages.clear();

    // The whole decode, as Execute runs it; its outcome says whether it
    // succeeded.
    crypto.SetFile_In(kInput);
    crypto.SetFile_Out(kOutput);
    const veilbox::RunResult result = veilbox::Run(crypto.Request('d'));
    crypto.Absorb(result);
    // Stored before the checks below because CheckInput reads it to decide which file may remain.
    // If something throws earlier it stays false, and the input is the expected file.
    outcome.decoded = result.outcome == veilbox::Outcome::Done;
    if (!rec.messages.empty()) check.Fail("the run showed \"" + rec.messages[0] + "\" itself");
    if (outcome.decoded) {
        if (!result.notices.empty())
            check.Fail("a decode kept its promises only in part: " + veilbox::Describe(result));
        check.Absent(kInput, "after a successful decode");
        const Entry out = Look(kOutput);
        // Two headers come off a normal file and three off one whose marker is 'N', so an enhanced
        // input must shrink by 3 * HeaderSize.
        const std::size_t layers = 2 + (size >= 6 && byte(5) == 'N' ? 1 : 0);
        if (!out.regular) {
            check.Fail("a successful decode left no output file");
        } else {
            // The first test keeps the unsigned subtraction in the second from wrapping round on a
            // short input.
            if (size < layers * TMxCrypto::HeaderSize || out.size != size - layers * TMxCrypto::HeaderSize)
                check.Fail("the output's length is not the input's less " + std::to_string(layers) + " headers");
            if (out.mode != kInputMode)
                check.Fail("the output's mode is " + Octal(out.mode) + ", the input's was " + Octal(kInputMode));
        }
    } else {
        // A decode that did not finish must leave things as they were: the input unchanged and no
        // output name.
        const std::string after = "after a decode that ended with \"" + veilbox::Describe(result) + "\"";
        check.InputKept(after);
        check.Absent(kOutput, after);
    }
}

}  // namespace

const std::vector<Settings>& FixedSettings()
{
    static const std::vector<Settings> settings = [] {
        std::vector<Settings> v;
        // The empty braces are unset optionals, so Apply leaves the engine's values in place.
        v.push_back({"the build's defaults", {}, {}, {}, {}, {}, false});
        // The sample files' keys; the middle key comes from OffSet2's first
        // character, which differs between the normal and enhanced samples.
        v.push_back({"sample keys, zero overwrite", "LOCKE", "Amber7", "p4q8r2", "Birch9", "m3n7", true});
        v.push_back({"sample keys, second offset 7kz", "LOCKE", "Amber7", "p4q8r2", "Birch9", "7kz", false});
        return v;
    }();
    return settings;
}

PrivateDirectory::PrivateDirectory()
{
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real name.
    std::string pattern = (fs::temp_directory_path() / "veilbox-decodecheck-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "creating a private directory");
    dir_ = pattern;
}

PrivateDirectory::~PrivateDirectory()
{
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which matters in a destructor.
    fs::remove_all(dir_, ec);
}

Outcome CheckInput(const PrivateDirectory& dir, const std::string& bytes, const Settings& settings)
{
    Outcome outcome;
    const InDirectory here(dir.Path());
    // Leaves before anything is written or removed, so files already there are neither judged nor
    // deleted.
    if (fs::directory_iterator(".") != fs::directory_iterator()) {
        outcome.failures.push_back("the directory was not empty before the run");
        return outcome;
    }
    // An exception becomes one more failure, so the sweep below still runs and the next input
    // finds an empty directory.
    try {
        RunAll(bytes, settings, outcome);
    } catch (const std::exception& e) {
        outcome.failures.push_back(std::string("exception: ") + e.what());
    }

    // Whatever is left besides the expected input or output is a leak, and
    // the directory is emptied for the next input.
    for (const auto& entry : fs::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        const bool expectedHere = outcome.decoded ? name == kOutput : name == kInput;
        bool scratch = false;
        for (const char* s : TMxCrypto::ScratchFiles) scratch = scratch || name == s;
        // The order picks the most telling message: a known scratch name first, then the temporary
        // prefix, then any other name that is not expected.
        if (scratch)
            outcome.failures.push_back("the scratch file \"" + name + "\" was left");
        else if (name.rfind(kPartialPrefix, 0) == 0)
            outcome.failures.push_back("the hidden temporary file \"" + name + "\" was left");
        else if (!expectedHere)
            outcome.failures.push_back("an unexpected file \"" + name + "\" was left");
        std::error_code ec;
        fs::remove_all(entry.path(), ec);
        if (ec) outcome.failures.push_back("could not clear \"" + name + "\": " + ec.message());
    }
    return outcome;
}

}  // namespace decodecheck

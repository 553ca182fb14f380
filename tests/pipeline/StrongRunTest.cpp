// Strong runs: an age file written and read in one pass through the same
// pending file as the layered runs, whole or nothing, with the input's mode,
// progress, cancel, and descriptors for standard input and output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "age/Age.h"
#include "tests/age/BrokenFixture.h"
#include "platform/FileIO.h"
#include "engine/MxCripto.h"
#include "PipelineSupport.h"
#include "engine/Run.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace testsupport;
using veilbox::Outcome;
namespace fs = std::filesystem;

// Low, so the tests stay fast; one case uses the real factor.
constexpr int kTestWorkFactor = 8;

class StrongRunTest : public TempDirTest {
protected:
    // Only builds the request; a test replaces what it needs before running it. The passphrase is
    // set by default, so a test of other keys must clear it.
    veilbox::RunRequest Encode(const std::string& in, const std::string& out) const
    {
        veilbox::RunRequest r;
        r.action = veilbox::Action::Encode;
        r.format = veilbox::Format::Strong;
        r.input = in;
        r.output = out;
        r.strong.passphrase = age::SecretFrom("correct horse battery");
        r.strong.workFactor = kTestWorkFactor;
        return r;
    }
    // Neither a key nor a format is set. The caller adds the keys, and running the request as it
    // stands ends in NoKey.
    veilbox::RunRequest Decode(const std::string& in, const std::string& out) const
    {
        veilbox::RunRequest r;
        r.action = veilbox::Action::Decode;
        r.input = in;
        r.output = out;
        return r;
    }
    // Comparing the whole directory catches a leftover pending or scratch file as well as a
    // missing output. The names are sorted because directory_iterator gives no fixed order.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StrongRunTest, PassphraseAsTypedAndTheOutputTakesTheInputsMode)
{
    // The age payload is sealed in chunks of 65536 bytes, so these sizes are an empty file, a
    // single byte, exactly one full chunk, and one byte that spills into a second chunk.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}}) {
        SCOPED_TRACE(size);
        const std::string plain = RandomBytes(size, 7);
        WriteAll("plain", plain);
        ::chmod("plain", 0640);
        // A layered run's scratch file and a held directory lock do not
        // concern a strong run.
        WriteAll("Ghost1", "the user's file");
        // The lock object lives until the end of this round, so the lock is held during the encode
        // and both decodes.
        platform::TDirectoryLock other;
        ASSERT_TRUE(other.TryLock("."));

        veilbox::RunResult r = veilbox::Run(Encode("plain", "plain.age"));
        ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
        EXPECT_TRUE(r.strong);
        EXPECT_FALSE(fs::exists("plain"));
        struct stat st {};
        ASSERT_EQ(::stat("plain.age", &st), 0);
        // The mask keeps the permission, set-id and sticky bits and drops the file type that
        // st_mode also carries.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        const veilbox::ProbeResult probe = veilbox::Probe(AT_FDCWD, "plain.age", "LOCKE");
        EXPECT_EQ(probe.state, veilbox::FileStatus::Locked);
        EXPECT_TRUE(probe.strong);
        EXPECT_FALSE(probe.ownerReadable);

        // The library opens it with the passphrase.
        const std::string locked = ReadAll("plain.age");
        // Going to the library directly checks the file apart from veilbox::Run, which would
        // otherwise be both its writer and its only reader.
        age::MemorySource source(locked);
        age::Decryptor reader(source);
        // The header has to be read first, as it holds the stanza that Unlock tries the identity
        // on.
        ASSERT_TRUE(reader.ReadHeader().ok());
        age::DecryptOptions options;
        options.identities = {std::make_shared<age::ScryptIdentity>(age::SecretFrom("correct horse battery"))};
        ASSERT_TRUE(reader.Unlock(options).ok());

        // Any other passphrase does not open it and leaves everything as it
        // was.
        veilbox::RunRequest wrong = Decode("plain.age", "plain");
        // Only the second space is missing, so this also shows that spaces in a passphrase count.
        wrong.strong.passphrase = age::SecretFrom("correct horsebattery");
        r = veilbox::Run(wrong);
        EXPECT_EQ(r.outcome, Outcome::WrongKey);
        EXPECT_EQ(veilbox::Describe(r), "Password incorrect");
        EXPECT_EQ(ReadAll("plain.age"), locked);
        EXPECT_EQ(Names(), (std::vector<std::string>{"Ghost1", "plain.age"}));

        veilbox::RunRequest right = Decode("plain.age", "plain");
        right.strong.passphrase = age::SecretFrom("correct horse battery");
        r = veilbox::Run(right);
        ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
        EXPECT_TRUE(ReadAll("plain") == plain);
        ASSERT_EQ(::stat("plain", &st), 0);
        // The first "plain" is gone by now, so 0640 can only have come from the mode of
        // "plain.age".
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(Names(), (std::vector<std::string>{"Ghost1", "plain"}));
        fs::remove("plain");
        fs::remove("Ghost1");
    }
}

TEST_F(StrongRunTest, RecipientsAndIdentities)
{
    const auto id = age::X25519Identity::Generate();
    const auto otherId = age::X25519Identity::Generate();
    ASSERT_TRUE(id && otherId);
    // More than one 65536-byte chunk, so the payload needs a second one.
    const std::string plain = RandomBytes(70000, 8);
    WriteAll("plain", plain);
    veilbox::RunRequest enc = Encode("plain", "plain.age");
    // Encode sets a passphrase, and an age file locked to a passphrase may have no other
    // recipient. It has to go before the identity is added.
    enc.strong.passphrase.clear();
    // On an encode an identity stands for its own public key: the file is locked to it, and the
    // same identity opens it further down.
    enc.strong.identities.push_back(std::make_shared<age::X25519Identity>(*id));
    enc.strong.armor = true;
    ASSERT_TRUE(veilbox::Run(enc).Complete());
    EXPECT_EQ(ReadAll("plain.age").rfind("-----BEGIN AGE ENCRYPTED FILE-----", 0), 0u);
    EXPECT_TRUE(veilbox::Probe(AT_FDCWD, "plain.age", "LOCKE").strong);

    // No key, or only another's: said so, nothing written.
    veilbox::RunRequest dec = Decode("plain.age", "plain");
    // No key at all gives NoKey, while keys that do not fit give NoIdentity below. The two
    // outcomes must stay distinct.
    veilbox::RunResult r = veilbox::Run(dec);
    EXPECT_EQ(r.outcome, Outcome::NoKey);
    dec.strong.identities.push_back(std::make_shared<age::X25519Identity>(*otherId));
    dec.strong.passphrase = age::SecretFrom("a passphrase");  // an X25519 file takes none
    r = veilbox::Run(dec);
    EXPECT_EQ(r.outcome, Outcome::NoIdentity);
    EXPECT_EQ(veilbox::Describe(r),
              "The locked file \"plain.age\" cannot be opened with the keys given: it is locked to public keys and "
              "no identity given is one of them; a passphrase does not open it. Nothing was written.");
    EXPECT_EQ(Names(), (std::vector<std::string>{"plain.age"}));

    // The wrong identity and the useless passphrase stay in the request: one fitting identity is
    // enough, whatever else is offered.
    dec.strong.identities.push_back(std::make_shared<age::X25519Identity>(*id));
    r = veilbox::Run(dec);
    ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
    EXPECT_TRUE(ReadAll("plain") == plain);
    EXPECT_EQ(Names(), (std::vector<std::string>{"plain"}));

    // No passphrase at all: nothing written, the input kept.
    veilbox::RunRequest empty = Encode("plain", "empty.age");
    // This leaves the request with no passphrase, recipient or identity.
    empty.strong.passphrase.clear();
    r = veilbox::Run(empty);
    EXPECT_EQ(r.outcome, Outcome::NoKey);
    EXPECT_EQ(Names(), (std::vector<std::string>{"plain"}));

    // A strong encode refuses a file that is already locked.
    ASSERT_TRUE(veilbox::Run(Encode("plain", "p.age")).Complete());
    // The input is the age file just written, so the refusal rests on its content.
    EXPECT_EQ(veilbox::Run(Encode("p.age", "p.age.age")).outcome, Outcome::InputLocked);
}

// Every damaged sample fails with no output and the input kept.
TEST_F(StrongRunTest, DamagedFilesLeaveNoOutputAndKeepTheInput)
{
    const fs::path samples = VEILBOX_AGE_BROKEN_DIR;
    std::ifstream manifest(samples / "MANIFEST");
    // The passphrase is used byte for byte, so the line ends of the text file have to be stripped
    // before it can fit.
    std::string passphrase = ReadAll(samples / "passphrase.txt");
    while (!passphrase.empty() && passphrase.back() == '\n') passphrase.pop_back();

    int checked = 0;
    std::string line;
    while (std::getline(manifest, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The columns are file, key and expected result, split by tabs. A column that is not there
        // leaves its string empty.
        std::istringstream fields(line);
        std::string file, key, expected;
        std::getline(fields, file, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, expected, '\t');
        SCOPED_TRACE(file);
        const std::string bytes = ReadAll(samples / file);
        WriteAll("in.age", bytes);
        veilbox::RunRequest dec = Decode("in.age", "out");
        // The key column is either the word "passphrase" or a name that IdentityFileOf turns into
        // an identity file, whose identities are parsed straight into the request.
        if (key == "passphrase")
            dec.strong.passphrase = age::SecretFrom(passphrase);
        else
            ASSERT_TRUE(age::ParseIdentities(ReadAll(samples / brokenfixture::IdentityFileOf(key)),
                                             dec.strong.identities).ok());
        const veilbox::RunResult r = veilbox::Run(dec);
        // A good sample decodes fully, which also deletes "in.age", so "out" is the only name
        // left.
        if (expected == "ok") {
            EXPECT_TRUE(r.Complete()) << veilbox::Describe(r);
            EXPECT_EQ(Names(), (std::vector<std::string>{"out"}));
        } else {
            // Damaged is the default: an expected word not listed here, a misspelt one included,
            // is checked as Damaged.
            Outcome want = Outcome::Damaged;
            if (expected == "work-factor") want = Outcome::Unsupported;
            if (expected == "wrong-passphrase") want = Outcome::WrongKey;
            if (expected == "no-identity") want = Outcome::NoIdentity;
            // A first line with a byte changed (another version, a CR
            // before its end) is a damaged age file's, as the library says.
            if (expected == "not-age") want = Outcome::InputNotLocked;
            EXPECT_EQ(r.outcome, want) << expected << ": " << veilbox::Describe(r);
            EXPECT_EQ(Names(), (std::vector<std::string>{"in.age"}));
            // The name alone does not prove the input was kept, so its bytes are compared too.
            EXPECT_EQ(ReadAll("in.age"), bytes);
            ++checked;
        }
        std::error_code ec;
        fs::remove("out", ec);
        fs::remove("in.age", ec);
    }
    // Only failing samples are counted. Without this check a manifest that did not open would
    // pass, since the loop would never run.
    EXPECT_GT(checked, 30);
}

// An age file whose header the reader would refuse is not written (the
// refusal comes before any file is touched, also in the early check), and
// one that has such a header anyway is refused as beyond what is read, not
// as damaged.
TEST_F(StrongRunTest, HeadersBeyondTheReadersLimitAreNeitherWrittenNorRead)
{
    const auto id = age::X25519Identity::Generate();
    ASSERT_TRUE(id);
    // One above the limit, the smallest count that must be refused.
    const std::size_t tooMany = age::MaxRecipients() + 1;
    WriteAll("plain", "plain bytes");
    TMxCrypto crypto(nullptr);
    pipelinetest::SetKeys(crypto);
    // The upgrade below needs a real layered file as its input, so that a refusal can only be due
    // to the recipients.
    veilbox::RunRequest layered = crypto.Request('c');
    layered.input = "plain";
    layered.output = "plain.Crypto";
    ASSERT_TRUE(veilbox::Run(layered).Complete());
    // The layered encode deleted "plain", and the strong encode below needs it again.
    WriteAll("plain", "plain bytes");

    veilbox::RunRequest encode = Encode("plain", "plain.age");
    // Made as a decode request because an upgrade needs the passwords that strip the layers; the
    // action is then changed.
    veilbox::RunRequest upgrade = crypto.Request('d');
    upgrade.action = veilbox::Action::Upgrade;
    upgrade.input = "plain.Crypto";
    upgrade.output = "plain.age";
    for (veilbox::RunRequest* request : {&encode, &upgrade}) {
        // The same recipient is repeated, which is enough because the limit counts entries, not
        // different keys.
        request->strong.recipients.assign(tooMany, std::make_shared<age::X25519Recipient>(id->Recipient()));
        // Check comes first, and both must give the same outcome and the same count. As neither
        // may touch a file, the directory is compared after each.
        for (const bool check : {true, false}) {
            SCOPED_TRACE(request->input + (check ? ", checked" : ", run"));
            const veilbox::RunResult r = check ? veilbox::Check(*request) : veilbox::Run(*request);
            EXPECT_EQ(r.outcome, Outcome::TooManyRecipients);
            EXPECT_EQ(r.recipients, tooMany);
            EXPECT_EQ(Names(), (std::vector<std::string>{"plain", "plain.Crypto"}));
        }
    }
    EXPECT_EQ(ReadAll("plain"), "plain bytes");

    // Unpadded base64 of 32 bytes takes 43 characters, so each stanza has the shape of an X25519
    // one with a share and a wrapped key, though no real key made it.
    const std::string stanza = "-> X25519 " + std::string(43, 'A') + "\n" + std::string(43, 'A') + "\n";
    std::string over = "age-encryption.org/v1\n";
    for (std::size_t i = 0; i < tooMany; ++i) over += stanza;
    // The closing line has the right shape but no real MAC, and no stanza fits the identity.
    // Getting Unsupported therefore shows that the length is judged before the keys or the MAC.
    over += "--- " + std::string(43, 'A') + "\n" + std::string(48, '\0');
    // Both inputs outlived the refused runs; they go so that the final check can expect "over.age"
    // alone.
    fs::remove("plain");
    fs::remove("plain.Crypto");
    WriteAll("over.age", over);
    veilbox::RunRequest decode = Decode("over.age", "out");
    decode.strong.identities = {std::make_shared<age::X25519Identity>(*id)};
    const veilbox::RunResult r = veilbox::Run(decode);
    EXPECT_EQ(r.outcome, Outcome::Unsupported);
    // find must return 0, so the cause has to begin with these words; the rest of the text is left
    // open.
    EXPECT_EQ(r.cause.text.find("the header is longer than"), 0u) << r.cause.text;
    EXPECT_EQ(Names(), (std::vector<std::string>{"over.age"}));
    EXPECT_EQ(ReadAll("over.age"), over);
}

TEST_F(StrongRunTest, CancelAtEachReportLeavesNothing)
{
    // 3 << 20 is 3145728 bytes, large enough that the run is still reporting when the fourth
    // report comes.
    const std::string plain = RandomBytes(3 << 20, 9);
    WriteAll("plain", plain);
    for (int stopAt = 1; stopAt <= 4; ++stopAt) {
        SCOPED_TRACE(stopAt);
        veilbox::RunRequest r = Encode("plain", "plain.age");
        std::uint64_t lastTotal = 0;
        int reports = 0;
        r.progress = [&](std::uint64_t, std::uint64_t total) {
            lastTotal = total;
            // Returning false cancels. With stopAt 1 the first report gives 1 < 1 and stops at
            // once; with stopAt 3 the first two reports go on and the third stops.
            return ++reports < stopAt;
        };
        // If a run made fewer than stopAt reports it would complete and fail here, so this also
        // shows that at least four reports are made.
        EXPECT_EQ(veilbox::Run(r).outcome, Outcome::Cancelled);
        // The total is the size of the plain input, not that of the age file being written.
        EXPECT_EQ(lastTotal, plain.size());
        EXPECT_EQ(Names(), (std::vector<std::string>{"plain"}));
    }
    EXPECT_TRUE(ReadAll("plain") == plain);
}

// Standard input and output: nothing is deleted when either is used.
TEST_F(StrongRunTest, DescriptorsForStandardInputAndOutput)
{
    const std::string plain = RandomBytes(100000, 10);
    WriteAll("plain", plain);
    // The test creates the file itself because the run is handed only the descriptor. O_EXCL makes
    // the open fail if the name is already there.
    const int out = ::open("plain.age", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(out, 0);
    veilbox::RunRequest enc = Encode("plain", "-");
    enc.outputFd = out;
    ASSERT_TRUE(veilbox::Run(enc).Complete());
    ::close(out);
    EXPECT_TRUE(ReadAll("plain") == plain) << "the input stays when the output is a descriptor";

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // A pipe holds a limited amount, so writing more than 100000 bytes into it from this thread
    // could block before the run starts to read. The feeder closes the write end when done;
    // without that the run would never see the end of its input.
    std::thread feeder([&] {
        const std::string locked = ReadAll("plain.age");
        std::size_t done = 0;
        while (done < locked.size()) {
            // write may take fewer bytes than offered, so the loop goes on from where the last
            // call stopped. An error ends it, and the decode then gets a short file and fails the
            // test.
            const ssize_t n = ::write(pipeFds[1], locked.data() + done, locked.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(pipeFds[1]);
    });
    veilbox::RunRequest dec = Decode("-", "copy");
    dec.inputFd = pipeFds[0];
    dec.strong.passphrase = age::SecretFrom("correct horse battery");
    const veilbox::RunResult r = veilbox::Run(dec);
    // The join must come before the ASSERT below: a failed ASSERT returns from the test, and
    // destroying a thread that was not joined ends the whole program.
    feeder.join();
    ::close(pipeFds[0]);
    ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
    EXPECT_TRUE(ReadAll("copy") == plain);
    struct stat st {};
    ASSERT_EQ(::stat("copy", &st), 0);
    // Input from a pipe has no named file whose mode could be carried over; the output is expected
    // to be open to its owner only.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Only the feeder knew this name. The run saw a descriptor, so it has nothing to delete.
    EXPECT_TRUE(fs::exists("plain.age"));
}

// The real work factor, once.
TEST_F(StrongRunTest, DefaultWorkFactorIsTheFormatsDefault)
{
    WriteAll("plain", "x");
    veilbox::RunRequest enc = Encode("plain", "plain.age");
    // Puts the default back in place of the low factor that Encode sets.
    enc.strong.workFactor = veilbox::StrongSettings().workFactor;
    ASSERT_TRUE(veilbox::Run(enc).Complete());
    const std::string locked = ReadAll("plain.age");
    EXPECT_NE(locked.find("-> scrypt "), std::string::npos);
    // The work factor ends the scrypt stanza's line and is a power of two: 18 means 2^18 = 262144
    // scrypt rounds of memory and work. The space and line end around it keep a longer number from
    // matching.
    EXPECT_NE(locked.find(" 18\n"), std::string::npos);
    veilbox::RunRequest dec = Decode("plain.age", "plain");
    dec.strong.passphrase = age::SecretFrom("correct horse battery");
    ASSERT_TRUE(veilbox::Run(dec).Complete());
    EXPECT_EQ(ReadAll("plain"), "x");
}

// Whether the age file opens with the identity, or with the passphrase.
bool Opens(const std::string& file, const std::optional<age::X25519Identity>& id, const std::string& passphrase = {})
{
    // Only the header is read and unlocked. A true result says that the key fits, not that the
    // payload is whole; a header that cannot be read counts as not opening.
    const std::string bytes = ReadAll(file);
    age::MemorySource source(bytes);
    age::Decryptor reader(source);
    if (!reader.ReadHeader().ok()) return false;
    age::DecryptOptions options;
    if (id) options.identities = {std::make_shared<age::X25519Identity>(*id)};
    // Added to the list rather than replacing it, so an identity and a passphrase can be tried in
    // one call.
    if (!passphrase.empty()) options.identities.push_back(std::make_shared<age::ScryptIdentity>(age::SecretFrom(passphrase)));
    return reader.Unlock(options).ok();
}

// A layered file becomes an age file in one run: its layers are stripped in
// memory into the age writer, under a passphrase of its own (never the
// layers' passwords), and the layered file goes only once the age file has
// its name.
TEST_F(StrongRunTest, UpgradeTurnsALayeredFileIntoAnAgeFile)
{
    // Empty: the inner headers end the file; 600000 bytes: several of the
    // writer's batches and of the keystream's blocks.
    for (const std::size_t size : {std::size_t{0}, std::size_t{600000}}) {
        // The enhanced form adds a layer under middleKey, so both forms are upgraded at each size.
        for (const bool enhanced : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (enhanced ? " enhanced" : " normal"));
            const std::string plain = RandomBytes(size, 11);
            WriteAll("plain", plain);
            TMxCrypto crypto(nullptr);
            pipelinetest::SetKeys(crypto);
            crypto.SetEhnanced(enhanced);
            veilbox::RunRequest enc = crypto.Request('c');
            enc.input = "plain";
            enc.output = "plain.Crypto";
            ASSERT_TRUE(veilbox::Run(enc).Complete());
            // Kept to restore the file after the cut below and to make a second upgrade at the
            // end.
            const std::string layered = ReadAll("plain.Crypto");

            veilbox::RunRequest up = crypto.Request('d');
            up.action = veilbox::Action::Upgrade;
            up.input = "plain.Crypto";
            up.output = "plain.age";
            up.strong.workFactor = kTestWorkFactor;
            std::uint64_t lastDone = 0, lastTotal = 0;
            // The lambda writes to the two locals above, which have to outlive each run of this
            // request and of its copies.
            up.progress = [&](std::uint64_t done, std::uint64_t total) {
                lastDone = done;
                lastTotal = total;
                return true;
            };

            // No key of its own for the age file: refused, nothing done.
            EXPECT_EQ(veilbox::Run(up).outcome, Outcome::NoNewKey);
            // "plain" is missing from the list because the layered encode already deleted it.
            EXPECT_EQ(Names(), (std::vector<std::string>{"plain.Crypto"}));
            up.strong.passphrase = age::SecretFrom("a new passphrase");

            // A wrong password for any layer: nothing written, nothing deleted.
            for (const auto wrong : {&veilbox::RunRequest::key1, &veilbox::RunRequest::key2,
                                     &veilbox::RunRequest::middleKey}) {
                // A normal file has no layer under middleKey, so a wrong value there would not
                // make the run fail.
                if (!enhanced && wrong == &veilbox::RunRequest::middleKey) continue;
                veilbox::RunRequest bad = up;
                // The member pointer spoils one password at a time in a copy; "up" keeps the right
                // ones for the runs that follow.
                bad.*wrong = "nope";
                EXPECT_EQ(veilbox::Run(bad).outcome, Outcome::WrongKey);
                EXPECT_EQ(Names(), (std::vector<std::string>{"plain.Crypto"}));
            }
            // Cut inside the innermost header: damaged, nothing written.
            WriteAll("plain.Crypto", layered.substr(0, layered.size() - size - 1));
            // The plain bytes come last, so layered.size() - size is the length of all headers,
            // and the cut keeps one byte less. For size 600000 it drops 600001 bytes, and for size
            // 0 just the last one.
            EXPECT_EQ(veilbox::Run(up).outcome, Outcome::Damaged);
            EXPECT_EQ(Names(), (std::vector<std::string>{"plain.Crypto"}));
            WriteAll("plain.Crypto", layered);

            veilbox::RunResult r = veilbox::Run(up);
            ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
            EXPECT_EQ(lastDone, lastTotal);
            // An upgrade counts its progress in bytes of the layered file it reads, headers
            // included, and the last report must reach that total.
            EXPECT_EQ(lastTotal, layered.size());
            EXPECT_EQ(Names(), (std::vector<std::string>{"plain.age"}));
            EXPECT_TRUE(veilbox::Probe(AT_FDCWD, "plain.age", "LOCKE").strong);
            // The passwords of the layers do not open it; the new passphrase does.
            EXPECT_FALSE(Opens("plain.age", std::nullopt, "alpha1bravo2"));
            veilbox::RunRequest dec = Decode("plain.age", "plain");
            dec.strong.passphrase = age::SecretFrom("a new passphrase");
            r = veilbox::Run(dec);
            ASSERT_TRUE(r.Complete()) << veilbox::Describe(r);
            EXPECT_TRUE(ReadAll("plain") == plain);

            // An age file is not upgraded again.
            WriteAll("plain.Crypto", layered);
            // The decode above used up "plain.age", so the saved layered bytes are upgraded once
            // more to have an age file to refuse.
            ASSERT_TRUE(veilbox::Run(up).Complete());
            up.input = "plain.age";
            up.output = "again.age";
            EXPECT_EQ(veilbox::Run(up).outcome, Outcome::InputLocked);
            // Clears the directory for the next round, whose checks expect exact names.
            fs::remove("plain.age");
            fs::remove("plain");
        }
    }
}

// A strong encode or upgrade deletes its input only when the user can open
// what it wrote: with the passphrase, or with one of the identities given
// as the user's. Recipients alone may all be someone else's: the input is
// kept, as the rule, not as a failure.
TEST_F(StrongRunTest, TheInputGoesOnlyWhenTheUserCanOpenTheOutput)
{
    const auto mine = age::X25519Identity::Generate();
    const auto theirs = age::X25519Identity::Generate();
    const auto stranger = age::X25519Identity::Generate();
    ASSERT_TRUE(mine && theirs && stranger);
    // The three flags choose the keys of a run, and kept is the expected fate of its input.
    struct Case {
        const char* what;
        bool passphrase;
        bool toTheirs;  // recipient: their key
        bool withMine;  // identity: mine
        bool kept;
    };
    // The input is kept only in the second row, where neither a passphrase nor the user's own
    // identity is given. The fourth row shows that another's key does no harm once the user's is
    // there too.
    const std::vector<Case> cases = {
        {"passphrase", true, false, false, false},
        {"their key alone", false, true, false, true},
        {"my identity", false, false, true, false},
        {"their key and my identity", false, true, true, false},
    };
    const std::string plain = RandomBytes(70000, 12);
    for (const auto action : {veilbox::Action::Encode, veilbox::Action::Upgrade}) {
        for (const Case& c : cases) {
            const bool upgrade = action == veilbox::Action::Upgrade;
            SCOPED_TRACE(std::string(upgrade ? "upgrade, " : "encode, ") + c.what);
            WriteAll("plain", plain);
            veilbox::RunRequest run = Encode("plain", "out.age");
            if (upgrade) {
                TMxCrypto crypto(nullptr);
                pipelinetest::SetKeys(crypto);
                veilbox::RunRequest enc = crypto.Request('c');
                enc.input = "plain";
                enc.output = "plain.Crypto";
                ASSERT_TRUE(veilbox::Run(enc).Complete());
                // This replaces the whole request made by Encode, so whatever both actions share
                // has to be set after this block.
                run = crypto.Request('d');
                run.action = action;
                run.input = "plain.Crypto";
                run.strong.workFactor = kTestWorkFactor;
            }
            const std::string input = ReadAll(run.input);
            run.output = "out.age";
            // The empty value matters for the encode: it removes the passphrase that Encode set,
            // which would otherwise count as a key of the user's in each case.
            run.strong.passphrase = c.passphrase ? age::SecretFrom("a passphrase") : age::SecretBytes();
            if (c.toTheirs) run.strong.recipients = {std::make_shared<age::X25519Recipient>(theirs->Recipient())};
            if (c.withMine) run.strong.identities = {std::make_shared<age::X25519Identity>(*mine)};

            const veilbox::RunResult r = veilbox::Run(run);
            ASSERT_TRUE(r.Succeeded()) << veilbox::Describe(r);
            // A kept input still counts as Succeeded but not as Complete, so the two must be asked
            // separately.
            EXPECT_EQ(r.Complete(), !c.kept);
            if (c.kept) {
                // An ASSERT, because the next line reads the first notice and must not run on an
                // empty list.
                ASSERT_EQ(r.notices.size(), 1u);
                EXPECT_EQ(r.notices[0].kind, veilbox::Notice::Kind::KeptForOthers);
                EXPECT_TRUE(ReadAll(run.input) == input);
            }
            EXPECT_EQ(fs::exists(run.input), c.kept);
            // Trying each key by itself shows that the file is locked to exactly those asked for,
            // so one the user cannot open is not passed off as his.
            EXPECT_EQ(Opens("out.age", mine), c.withMine);
            EXPECT_EQ(Opens("out.age", theirs), c.toTheirs);
            EXPECT_FALSE(Opens("out.age", stranger));
            if (c.passphrase) {
                EXPECT_TRUE(Opens("out.age", std::nullopt, "a passphrase"));
            }
            veilbox::RunRequest dec = Decode("out.age", "back");
            // All the keys are offered at once, so the same request opens the output of each case;
            // those that do not fit must not get in the way.
            dec.strong.identities = {std::make_shared<age::X25519Identity>(*mine), std::make_shared<age::X25519Identity>(*theirs)};
            dec.strong.passphrase = age::SecretFrom("a passphrase");
            ASSERT_TRUE(veilbox::Run(dec).Complete());
            EXPECT_TRUE(ReadAll("back") == plain);
            std::error_code ec;
            // Which of these names are left depends on the case, so all three are cleared and
            // errors are ignored.
            for (const char* name : {"back", "plain", "plain.Crypto"}) fs::remove(name, ec);
        }
    }
}

}  // namespace

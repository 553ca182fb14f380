// Who can open what a strong run writes: an upgrade's age file has a key of
// its own, and nothing but that file reaches the disk on the way; an encode
// or upgrade deletes its input only when the user can open the result.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "age/Age.h"
#include "age/Base64.h"
#include "CliProcess.h"
#include "engine/Run.h"
#include "tests/support/SshKeyRounds.h"
#include "tests/support/TestSupport.h"

using namespace testsupport;
using clitest::CliCall;
using clitest::Outcome;
using clitest::RunCli;
namespace fs = std::filesystem;

namespace {

const std::map<std::string, std::string> kLayerPasswords = {{"VEILBOX_PASSWORD1", "alpha1"},
                                                          {"VEILBOX_PASSWORD2", "bravo2"}};

class CliKeysTest : public TempDirTest {
protected:
    Outcome Cli(std::vector<std::string> args)
    {
        CliCall rs;
        rs.args = std::move(args);
        rs.env = kLayerPasswords;
        return RunCli(rs);
    }
    // "f.Crypto" from "f", locked with kLayerPasswords; returns its bytes.
    std::string Layered(const std::string& plain, bool enhanced = false)
    {
        WriteAll("f", plain);
        std::vector<std::string> args = {"encode", "f"};
        if (enhanced) args.push_back("-e");
        const Outcome r = Cli(args);
        EXPECT_EQ(r.Code(), 0) << r.err;
        return ReadAll("f.Crypto");
    }
    // Encodes "f" (plain), or upgrades "f.Crypto" locked from it, with the
    // key options given; the input's name and bytes before the run.
    struct KeyedRun {
        std::string input, before;
        Outcome result;
    };
    KeyedRun EncodeOrUpgrade(bool upgrade, const std::vector<std::string>& keys, const std::string& plain)
    {
        KeyedRun run;
        run.input = upgrade ? "f.Crypto" : "f";
        if (upgrade)
            Layered(plain);
        else
            WriteAll("f", plain);
        run.before = ReadAll(run.input);
        std::vector<std::string> args = {upgrade ? "upgrade" : "encode"};
        args.insert(args.end(), keys.begin(), keys.end());
        args.push_back(run.input);
        run.result = Cli(args);
        return run;
    }
    // Runs rs under strace, tracing the calls named: the file returned
    // gets them. The leak checker of a sanitizer build cannot run under a
    // tracer; every other run of the program keeps it.
    fs::path Traced(CliCall& rs, const std::string& calls) const
    {
        const fs::path trace = Dir().parent_path() / (Dir().filename().string() + ".trace");
        const char* asan = std::getenv("ASAN_OPTIONS");
        rs.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":detect_leaks=0";
        rs.through = {"strace", "-f", "-qq", "-s", "4096", "-o", trace.string(), "-e", "signal=none", "-e",
                      "trace=" + calls};
        return trace;
    }
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
        return names;
    }
};

// An identity file of one identity, readable by its owner only.
void WriteIdentity(const std::string& path, const age::X25519Identity& id)
{
    WriteAll(path, "# a key of the test\n" + std::string(age::View(id.Encode())) + "\n");
    ::chmod(path.c_str(), 0600);
}

bool Opens(const std::string& file, const age::X25519Identity& id)
{
    const std::string bytes = ReadAll(file);
    age::MemorySource source(bytes);
    age::Decryptor reader(source);
    age::DecryptOptions options;
    options.identities = {std::make_shared<age::X25519Identity>(id)};
    return reader.ReadHeader().ok() && reader.Unlock(options).ok();
}

// With no terminal, and no key to lock the age file for, upgrade has no
// passphrase of its own to give it: refused before anything is touched,
// although the layered file's passwords are at hand.
TEST_F(CliKeysTest, UpgradeWithNoNewPassphraseSourceExitsTwo)
{
    const std::string locked = Layered("plain");
    CliCall rs;
    rs.args = {"upgrade", "f.Crypto"};
    rs.env = kLayerPasswords;
    rs.newSession = true;
    const Outcome r = RunCli(rs);
    EXPECT_EQ(r.Code(), 2) << r.err;
    EXPECT_NE(r.err.find("no source for the age file's new passphrase"), std::string::npos) << r.err;
    EXPECT_EQ(Names(), (std::set<std::string>{"f.Crypto"}));
    EXPECT_TRUE(ReadAll("f.Crypto") == locked);
}

// A secret key given where a recipient goes is never repeated on the
// screen, in either letter case (Bech32 reads both): not even shortened.
TEST_F(CliKeysTest, ASecretKeyGivenAsARecipientIsNotShown)
{
    const auto id = age::X25519Identity::Generate();
    ASSERT_TRUE(id);
    const std::string secret(age::View(id->Encode()));
    std::string lower = secret;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WriteAll("f", "plain");
    for (const std::string& key : {secret, lower}) {
        SCOPED_TRACE(key.substr(0, 16));
        CliCall rs;
        rs.args = {"encode", "--strong", "-r", key, "f"};
        const Outcome r = RunCli(rs);
        EXPECT_EQ(r.Code(), 2) << r.err;
        EXPECT_EQ(r.err, "veilbox-cli: -r was given a secret key, not a public key (a recipient)\n");
        EXPECT_EQ(Names(), (std::set<std::string>{"f"}));
    }
}

// Every file an upgrade creates or renames, as the system saw the calls:
// nothing but the age file's own temporary output, which takes the age
// file's name. No layer's bytes are ever written to a file.
TEST_F(CliKeysTest, UpgradeCreatesNoFileButTheAgeFile)
{
    ASSERT_EQ(std::system("command -v strace >/dev/null 2>&1"), 0)
        << "this test traces the run with strace (scripts/install-deps.sh installs it)";
    const auto mine = age::X25519Identity::Generate();
    ASSERT_TRUE(mine);
    WriteIdentity("mine.txt", *mine);
    const std::string plain = RandomBytes(300000, 31);
    for (const bool enhanced : {false, true}) {
        SCOPED_TRACE(enhanced ? "enhanced" : "normal");
        Layered(plain, enhanced);
        CliCall rs;
        rs.args = {"upgrade", "-i", "mine.txt", "f.Crypto"};
        rs.env = kLayerPasswords;
        const fs::path trace = Traced(rs, "creat,open,openat,openat2,mkdir,mkdirat,link,linkat,symlink,symlinkat,"
                                          "mknod,mknodat,rename,renameat,renameat2");
        const Outcome r = RunCli(rs);
        ASSERT_EQ(r.Code(), 0) << r.err;

        // Names created (open with O_CREAT or O_TMPFILE, directories, links,
        // nodes) and names renamed to, whatever the call's result.
        const std::string calls = ReadAll(trace);
        fs::remove(trace);
        const std::regex opened(R"re(\b(open|openat|openat2|creat)\((?:[^,]*, )?"([^"]*)"(.*))re");
        const std::regex made(R"re(\b(?:mkdir|mkdirat|mknod|mknodat|link|linkat|symlink|symlinkat)\(.*"([^"]*)")re");
        const std::regex renamed(R"re(\brename(?:at2?)?\((?:\w+, )?"([^"]*)", (?:\w+, )?"([^"]*)")re");
        std::vector<std::string> created, renames;
        std::smatch m;
        std::size_t start = 0;
        while (start < calls.size()) {
            std::size_t end = calls.find('\n', start);
            if (end == std::string::npos) end = calls.size();
            const std::string line = calls.substr(start, end - start);
            start = end + 1;
            if (std::regex_search(line, m, renamed)) {
                renames.push_back(fs::path(m[1].str()).filename().string() + " -> " +
                                  fs::path(m[2].str()).filename().string());
            } else if (std::regex_search(line, m, made)) {
                created.push_back(m[1].str());
            } else if (std::regex_search(line, m, opened) &&
                       (m[1] == "creat" || m[3].str().find("O_CREAT") != std::string::npos ||
                        m[3].str().find("O_TMPFILE") != std::string::npos)) {
                created.push_back(m[2].str());
            }
        }
        ASSERT_EQ(created.size(), 1u) << calls;
        const std::string partial = created[0];
        EXPECT_EQ(partial.rfind(".veilbox-partial-", 0), 0u) << partial;
        EXPECT_EQ(renames, std::vector<std::string>{partial + " -> f.age"});
        EXPECT_EQ(Names(), (std::set<std::string>{"f.age", "mine.txt"}));

        CliCall back;
        back.args = {"decode", "-i", "mine.txt", "f.age"};
        ASSERT_EQ(RunCli(back).Code(), 0);
        EXPECT_TRUE(ReadAll("f") == plain);
        fs::remove("f");
    }
}

// Each run opens its input once, as the system saw the calls: the plan's
// look at it, the checks, the question of a passphrase and the run itself
// all read that one open file. A layered file, an age file for a key or a
// passphrase, and an age file decoded to standard output.
TEST_F(CliKeysTest, EachRunOpensItsInputOnce)
{
    ASSERT_EQ(std::system("command -v strace >/dev/null 2>&1"), 0)
        << "this test traces the run with strace (scripts/install-deps.sh installs it)";
    const auto mine = age::X25519Identity::Generate();
    ASSERT_TRUE(mine);
    WriteIdentity("mine.txt", *mine);
    WriteAll("f", RandomBytes(100000, 7));
    const struct {
        std::vector<std::string> args;
        const char* written;  // the output, or the input a stream's run keeps
    } runs[] = {
        {{"encode", "f"}, "f.Crypto"},
        {{"decode", "f.Crypto"}, "f"},
        {{"encode", "-i", "mine.txt", "f"}, "f.age"},
        {{"decode", "-i", "mine.txt", "f.age"}, "f"},
        {{"encode", "--strong", "f"}, "f.age"},
        {{"decode", "f.age"}, "f"},
        {{"encode", "--strong", "f"}, "f.age"},
        {{"decode", "-o", "-", "f.age"}, "f.age"},
    };
    for (const auto& run : runs) {
        const std::string input = run.args.back();
        std::string line;
        for (const std::string& arg : run.args) line += " " + arg;
        SCOPED_TRACE(line);
        CliCall rs;
        rs.args = run.args;
        rs.env = kLayerPasswords;
        rs.env["VEILBOX_PASSPHRASE"] = "a passphrase of the test";
        const fs::path trace = Traced(rs, "open,openat,openat2");
        const Outcome r = RunCli(rs);
        ASSERT_EQ(r.Code(), 0) << r.err;
        const std::string calls = ReadAll(trace);
        fs::remove(trace);
        const std::regex opened(R"re(\bopen(?:at2?)?\((?:[^,]*, )?"([^"]*)")re");
        std::size_t opens = 0;
        for (auto m = std::sregex_iterator(calls.begin(), calls.end(), opened); m != std::sregex_iterator(); ++m)
            if (fs::path((*m)[1].str()).filename() == input) ++opens;
        EXPECT_EQ(opens, 1u) << calls;
        EXPECT_TRUE(fs::exists(run.written));
    }
}

// The input goes only when the user can open the output: -i YOUR-KEY locks
// for the key's own public key (as -r would) and lets it go; -r and -R
// alone may all be other people's keys, so the input stays, said in one
// line, and the run still succeeds.
TEST_F(CliKeysTest, TheInputGoesOnlyWhenTheUserCanOpenTheResult)
{
    const auto mine = age::X25519Identity::Generate();
    const auto theirs = age::X25519Identity::Generate();
    ASSERT_TRUE(mine && theirs);
    WriteIdentity("mine.txt", *mine);
    const std::string theirKey = theirs->Recipient().Encode();
    WriteAll("theirs.pub", theirKey + "\n");

    veilbox::RunResult kept;
    kept.notices.resize(1);
    kept.notices[0].kind = veilbox::Notice::Kind::KeptForOthers;
    struct Case {
        const char* what;
        bool upgrade;
        std::vector<std::string> keys;
        bool forMe, forThem;
    };
    const std::vector<Case> cases = {
        {"-r", false, {"-r", theirKey}, false, true},
        {"-R", false, {"-R", "theirs.pub"}, false, true},
        {"-i", false, {"-i", "mine.txt"}, true, false},
        {"-r and -i", false, {"-r", theirKey, "-i", "mine.txt"}, true, true},
        {"upgrade -R", true, {"-R", "theirs.pub"}, false, true},
        {"upgrade -i", true, {"-i", "mine.txt"}, true, false},
    };
    const std::string plain = RandomBytes(70000, 32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyedRun run = EncodeOrUpgrade(c.upgrade, c.keys, plain);
        const std::string& input = run.input;
        const std::string& before = run.before;
        const Outcome& r = run.result;
        EXPECT_EQ(r.Code(), 0) << r.err;
        const bool keeps = !c.forMe;
        EXPECT_EQ(r.err, keeps ? input + ": " + veilbox::Describe(kept) + "\n" : std::string());
        EXPECT_EQ(fs::exists(input), keeps);
        if (keeps) {
            EXPECT_TRUE(ReadAll(input) == before);
        }
        EXPECT_EQ(Opens("f.age", *mine), c.forMe);
        EXPECT_EQ(Opens("f.age", *theirs), c.forThem);
        std::error_code ec;
        for (const char* name : {"f", "f.Crypto", "f.age"}) fs::remove(name, ec);
    }
}

// The first two fields of a public key line ("ssh-ed25519 AAAA..."), as -R
// reads it, without the comment.
std::string KeyOfLine(const std::string& line)
{
    const std::size_t second = line.find(' ');
    return line.substr(0, line.find_first_of(" \n", second == std::string::npos ? 0 : second + 1));
}

// A run with the cheap work factor and inputs on descriptors, no terminal
// and no password variables.
Outcome RunBare(std::vector<std::string> args, std::map<int, std::string> inputs = {})
{
    CliCall rs;
    rs.args = std::move(args);
    rs.env = {{"VEILBOX_TEST_SCRYPT_WORK_FACTOR", "2"}};
    rs.inputs = std::move(inputs);
    rs.newSession = true;
    return RunCli(rs);
}

// A call of the program (as RunBare makes it) and what it gives back.
struct Call {
    const char* what;
    std::vector<std::string> args;
    std::map<int, std::string> inputs;
    int code;
    std::string out;
    std::string err;
};

// Makes each call and checks its exit and both streams, then what after
// checks, when given.
void ExpectCalls(const std::vector<Call>& calls, const std::function<void()>& after = {})
{
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        const Outcome r = RunBare(c.args, c.inputs);
        EXPECT_EQ(r.Code(), c.code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (after) after();
    }
}

// An SSH key locked with a passphrase takes it from --passphrase-fd when a
// file is for that key: the right one opens the file; a wrong or empty one
// writes nothing and keeps the input, exit 3.
TEST_F(CliKeysTest, LockedSshKeyTakesItsPassphraseFromTheDescriptor)
{
    ASSERT_TRUE(clitest::MakeSshKey("k", "key words"));
    const std::string plain = RandomBytes(5000, 7);
    WriteAll("f", plain);
    ASSERT_EQ(RunBare({"encode", "-R", "k.pub", "-o", "f.age", "f"}).Code(), 0);
    const std::string locked = ReadAll("f.age");
    struct Case {
        const char* what;
        std::string line;
        int code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a wrong passphrase", "other words\n", 3,
         "f.age: The locked file \"f.age\" cannot be opened with the keys given: wrong passphrase for the key "
         "\"k\". Nothing was written.\n"},
        {"an empty one", "\n", 3,
         "f.age: The locked file \"f.age\" cannot be opened with the keys given: the key \"k\" is locked with a "
         "passphrase, and none was given: the line of descriptor 3 (--passphrase-fd) is empty. Nothing was "
         "written.\n"},
        {"the key's passphrase", "key words\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = RunBare({"decode", "-i", "k", "--passphrase-fd", "3", "-o", "back", "f.age"}, {{3, c.line}});
        EXPECT_EQ(r.Code(), c.code) << r.err;
        EXPECT_EQ(r.err, c.says);
        EXPECT_EQ(fs::exists("back"), c.code == 0);
        if (c.code != 0) {
            EXPECT_TRUE(ReadAll("f.age") == locked);
        }
    }
    EXPECT_TRUE(ReadAll("back") == plain);
}

// A locked key whose file asks for rounds without end (ssh-keygen -a
// writes 16 by default): SIGINT or SIGTERM during the derivation ends the
// program by that signal, with nothing written. The signal comes as the
// passphrase's last byte is read, right before the derivation starts; the
// wait is bounded only so that a derivation that never looks does not hang
// the test.
TEST_F(CliKeysTest, SignalEndsALockedKeysDerivation)
{
    ASSERT_TRUE(clitest::MakeSshKey("k", "key words"));
    const std::string key = ReadAll("k");
    WriteAll("f", RandomBytes(3000, 5));
    ASSERT_EQ(RunBare({"encode", "-R", "k.pub", "-o", "f.age", "f"}).Code(), 0);
    const std::string locked = ReadAll("f.age");
    const struct {
        std::uint32_t rounds;
        int signal;
    } cases[] = {{1000000, SIGINT}, {0x7FFFFFFF, SIGTERM}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rounds) + " rounds, signal " + std::to_string(c.signal));
        const std::string patched = WithBcryptRounds(key, c.rounds);
        ASSERT_FALSE(patched.empty());
        WriteAll("k", patched);
        ASSERT_EQ(::chmod("k", 0600), 0);
        const std::set<std::string> before = Names();
        const std::string line = "key words\n";
        CliCall rs;
        rs.args = {"decode", "-i", "k", "--passphrase-fd", "3", "-o", "back", "f.age"};
        rs.env = clitest::Inject("read", "pipe:", {{"VBX_INJECT_SIGNAL", std::to_string(c.signal)},
                                                   {"VBX_INJECT_SKIP", std::to_string(line.size() - 1)}});
        rs.inputs = {{3, line}};
        rs.newSession = true;
        clitest::Child child(rs);
        const Outcome r = child.Wait(60);
        EXPECT_EQ(r.Signal(), c.signal) << r.err;
        EXPECT_EQ(Names(), before);
        EXPECT_TRUE(ReadAll("f.age") == locked);
    }
}

// "-R -" and "-i -" read their keys from standard input, which is read
// once: not by two key files, nor by a key file and "-" as FILE.
TEST_F(CliKeysTest, StandardInputAsAKeyFile)
{
    const auto id = age::X25519Identity::Generate();
    ASSERT_TRUE(id);
    const std::string idText = "# the key\n" + std::string(age::View(id->Encode())) + "\n";
    const std::string plain = RandomBytes(3000, 9);
    WriteAll("f", plain);
    Outcome r = RunBare({"encode", "-R", "-", "-o", "f.age", "f"}, {{0, "# mine\n" + id->Recipient().Encode() + "\n"}});
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_TRUE(Opens("f.age", *id));
    r = RunBare({"decode", "-i", "-", "-o", "back", "f.age"}, {{0, idText}});
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_TRUE(ReadAll("back") == plain);

    const std::string twice = "veilbox-cli: standard input can be read only once: give -R - or -i - once\n";
    const std::string withFile = "veilbox-cli: standard input can be read only once: it cannot be both a key file "
                                 "(-R - or -i -) and \"-\" as FILE\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"encode", "-R", "-", "-i", "-", "-o", "g.age", "f"}, twice},
        {{"decode", "-i", "-", "-i", "-", "-o", "g", "f.age"}, twice},
        {{"encode", "-R", "-", "-o", "g.age", "-"}, withFile},
        {{"decode", "-i", "-", "-o", "g", "-"}, withFile},
        {{"decode", "-i", "-", "--passphrase-fd", "0", "-o", "g", "f.age"},
         "veilbox-cli: standard input can be read only once: it cannot be both a key file (-R - or -i -) and a "
         "passphrase or password descriptor\n"},
    };
    const std::set<std::string> before = Names();
    for (const auto& [args, says] : refused) {
        SCOPED_TRACE(args[3] + " " + args[4]);
        r = RunBare(args, {{0, idText}});
        EXPECT_EQ(r.Code(), 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), says);
        EXPECT_EQ(Names(), before);
    }
}

// An identity file that is an age file locked with a passphrase, binary or
// armored, opens with that passphrase (--passphrase-fd here); a wrong one
// is exit 3, an empty one and an age file locked to keys exit 2, before
// anything is written.
TEST_F(CliKeysTest, ProtectedIdentityFiles)
{
    const auto id = age::X25519Identity::Generate();
    ASSERT_TRUE(id);
    const std::string idText = "# the key\n" + std::string(age::View(id->Encode())) + "\n";
    for (const char* name : {"prot.age", "prot.asc", "keyed.age"}) {
        WriteAll("id.txt", idText);
        std::vector<std::string> args = {"encode", "-o", name};
        if (std::string(name) == "keyed.age") {
            args.insert(args.end(), {"-r", id->Recipient().Encode()});
        } else {
            args.insert(args.end(), {"--strong", "--passphrase-fd", "3"});
            if (std::string(name) == "prot.asc") args.push_back("--armor");
        }
        args.push_back("id.txt");
        const Outcome r = RunBare(args, {{3, "file words\n"}});
        ASSERT_EQ(r.Code(), 0) << r.err;
    }
    const std::string plain = RandomBytes(3000, 11);
    WriteAll("f", plain);
    ASSERT_EQ(RunBare({"encode", "-r", id->Recipient().Encode(), "-o", "f.age", "f"}).Code(), 0);
    const std::string locked = ReadAll("f.age");
    struct Case {
        const char* file;
        std::string line;
        int code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"prot.age", "file words\n", 0, ""},
        {"prot.asc", "file words\n", 0, ""},
        {"prot.age", "other words\n", 3, "veilbox-cli: -i \"prot.age\": cannot be opened with that passphrase\n"},
        {"prot.asc", "\n", 2,
         "veilbox-cli: -i \"prot.asc\": is protected by a passphrase, and none was given: the line of descriptor 3 "
         "(--passphrase-fd) is empty\n"},
        {"keyed.age", "file words\n", 2,
         "veilbox-cli: -i \"keyed.age\": is an age file locked to public keys: only one locked with a passphrase is "
         "read as an identity file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.line);
        const Outcome r =
            RunBare({"decode", "-i", c.file, "--passphrase-fd", "3", "-o", "back", "f.age"}, {{3, c.line}});
        EXPECT_EQ(r.Code(), c.code) << r.err;
        EXPECT_EQ(r.err, c.says);
        EXPECT_EQ(fs::exists("back"), c.code == 0);
        EXPECT_TRUE((c.code == 0 ? ReadAll("back") : ReadAll("f.age")) == (c.code == 0 ? plain : locked));
        fs::remove("back");
        WriteAll("f.age", locked);
    }
}

// keygen -y prints the public key of each identity in an identity file, in
// its order: age identities as recipients, an SSH key as its public key
// line (a locked one unasked), a protected file's after its passphrase; a
// file of no identity is refused.
TEST_F(CliKeysTest, KeygenPrintsThePublicKeys)
{
    const auto a = age::X25519Identity::Generate();
    const auto b = age::X25519Identity::Generate();
    ASSERT_TRUE(a && b);
    const std::string two = "# two keys\n" + std::string(age::View(a->Encode())) + "\n\n" +
                            std::string(age::View(b->Encode())) + "\n";
    WriteAll("two.txt", two);
    ASSERT_TRUE(clitest::MakeSshKey("k", "key words"));
    for (const char* name : {"two.txt", "k.pub"}) ::chmod(name, 0600);
    WriteAll("id.txt", two);
    ASSERT_EQ(RunBare({"encode", "--strong", "--passphrase-fd", "3", "-o", "prot.age", "id.txt"}, {{3, "file words\n"}})
                  .Code(),
              0);
    const std::string both = a->Recipient().Encode() + "\n" + b->Recipient().Encode() + "\n";
    // Files others can read: only secret keys in the clear are warned about.
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"two.txt", "shared.txt"},
                                   {"k.pub", "shared.pub"}, {"prot.age", "shared.age"}}) {
        WriteAll(to, ReadAll(from));
        ::chmod(to, 0644);
    }
    ExpectCalls({
        {"age identities", {"keygen", "-y", "two.txt"}, {}, 0, both, ""},
        {"from standard input", {"keygen", "-y"}, {{0, two}}, 0, both, ""},
        {"a locked SSH key", {"keygen", "-y", "k"}, {}, 0, KeyOfLine(ReadAll("k.pub")) + "\n", ""},
        {"a protected file", {"keygen", "-y", "--passphrase-fd", "3", "prot.age"}, {{3, "file words\n"}}, 0, both, ""},
        {"a public key", {"keygen", "-y", "k.pub"}, {}, 2, "",
         "veilbox-cli: keygen -y \"k.pub\": line 1 is a public key (a recipient), not a secret key\n"},
        {"age identities others can read", {"keygen", "-y", "shared.txt"}, {}, 0, both,
         "veilbox-cli: warning: the identity file \"shared.txt\" is readable by other users (chmod 600 it)\n"},
        {"a public key others can read", {"keygen", "-y", "shared.pub"}, {}, 2, "",
         "veilbox-cli: keygen -y \"shared.pub\": line 1 is a public key (a recipient), not a secret key\n"},
        {"a protected file others can read", {"keygen", "-y", "--passphrase-fd", "3", "shared.age"},
         {{3, "file words\n"}}, 0, both, ""},
    });
}

// The OpenSSH key file from with one byte of its Ed25519 seed flipped, as
// to: the check words still match. A plain key's private section is in the
// clear; a locked one's is aes256-ctr (ssh-keygen's choice), where a byte
// flipped in the sealed bytes is that byte flipped once opened.
bool WriteWithDamagedSeed(const std::string& from, const std::string& to)
{
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n", end = "-----END OPENSSH PRIVATE KEY-----\n";
    std::string body = ReadAll(from);
    if (body.rfind(begin, 0) != 0 || body.find(end) == std::string::npos) return false;
    body = body.substr(begin.size(), body.find(end) - begin.size());
    body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
    std::optional<std::vector<std::uint8_t>> key = age::base64::DecodePadded(body);
    if (!key) return false;
    std::size_t at = sizeof "openssh-key-v1";
    auto length = [&] {
        std::size_t n = 0;
        for (std::size_t i = 0; i < 4; ++i) n = n << 8 | (*key)[at + i];
        return n;
    };
    for (int field = 0; field < 3; ++field) at += 4 + length();  // cipher, key derivation, its options
    at += 4;                                                      // one key
    at += 4 + length();                                           // its public key
    at += 4;                                                      // the private section's length
    at += 8 + 4 + 11 + 4 + 32 + 4;  // check words, type, public key, the private key's length
    if (at >= key->size()) return false;
    (*key)[at] ^= 1;
    WriteAll(to, begin + age::base64::EncodePadded(key->data(), key->size()) + "\n" + end);
    ::chmod(to.c_str(), 0600);
    return true;
}

// What cannot be used is said for what it is, before or during the run:
// a missing file as missing, a damaged age file as damaged (with a key at
// hand, or with its first line a byte off), a refused recipient shortened,
// and an SSH key damaged inside its private part as a key that cannot be
// used (exit 2) whether it is locked or not. Nothing is written.
TEST_F(CliKeysTest, FilesAndKeysThatCannotServeAreSaidForWhatTheyAre)
{
    const auto id = age::X25519Identity::Generate();
    const auto pq = age::PqIdentity::Generate();
    ASSERT_TRUE(id && pq);
    WriteIdentity("key.txt", *id);
    WriteAll("f", "plain");
    ASSERT_EQ(RunBare({"encode", "-r", id->Recipient().Encode(), "-o", "f.age", "f"}).Code(), 0);
    const std::string locked = ReadAll("f.age");
    const std::size_t firstLine = locked.find('\n') + 1;
    WriteAll("mix.age", locked.substr(0, firstLine) + "-> scrypt " + std::string(22, 'A') + " 10\n" +
                            std::string(43, 'A') + "\n" + locked.substr(firstLine));
    WriteAll("dam.age", "agE" + locked.substr(3));
    ASSERT_TRUE(clitest::MakeSshKey("k", "key words"));
    ASSERT_TRUE(clitest::MakeSshKey("p", ""));
    ASSERT_TRUE(WriteWithDamagedSeed("k", "kd") && WriteWithDamagedSeed("p", "pd"));
    ASSERT_EQ(RunBare({"encode", "-R", "k.pub", "-R", "p.pub", "-o", "ssh.age", "f"}).Code(), 0);
    std::string badPq = pq->Recipient().Encode();
    badPq[100] = badPq[100] == 'q' ? 'p' : 'q';

    const std::string damaged = " is damaged or incomplete (";
    const std::string keyHolds = "holds an Ed25519 key that does not match its public key";
    const std::set<std::string> before = Names();
    ExpectCalls({
        {"a missing file into standard output", {"decode", "-i", "key.txt", "-o", "-", "nope.age"}, {}, 1, "",
         "nope.age: File not exist!\n"},
        {"an scrypt stanza beside a key's, with -i", {"decode", "-i", "key.txt", "-o", "back", "mix.age"}, {}, 1, "",
         "mix.age: The locked file \"mix.age\"" + damaged +
             "damaged header: an scrypt stanza must be alone). Nothing was written; the locked file was kept.\n"},
        {"a first line a byte off", {"decode", "-i", "key.txt", "-o", "back", "dam.age"}, {}, 1, "",
         "dam.age: The locked file \"dam.age\"" + damaged +
             "it looks like an age file whose first line is damaged). Nothing was written; the locked file was "
             "kept.\n"},
        {"its status", {"status", "dam.age"}, {}, 0, "dam.age: looks like a damaged age file\n", ""},
        {"a refused post-quantum recipient", {"encode", "-r", badPq, "-o", "back", "f"}, {}, 2, "",
         "veilbox-cli: -r \"" + badPq.substr(0, 24) + "..." + badPq.substr(badPq.size() - 8) + "\" (" +
             std::to_string(badPq.size()) + " characters) is not an age1pq1 post-quantum recipient\n"},
        {"a plain SSH key damaged inside", {"decode", "-i", "pd", "-o", "back", "ssh.age"}, {}, 2, "",
         "veilbox-cli: -i \"pd\": the key " + keyHolds + "\n"},
        {"a locked SSH key damaged inside", {"decode", "-i", "kd", "--passphrase-fd", "3", "-o", "back", "ssh.age"},
         {{3, "key words\n"}}, 2, "",
         "ssh.age: The locked file \"ssh.age\" cannot be opened with the keys given: the key \"kd\" " + keyHolds +
             ". Nothing was written.\n"},
    }, [&] {
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(ReadAll("f"), "plain");
    });
}

}  // namespace

// Post-quantum keys: keygen --pq writes an identity file as keygen does
// (owner-only, never over an existing file, its public key in a comment and
// on standard error), keygen -y gives back the recipient of each identity,
// and a file locked for them opens with them alone.
TEST_F(CliKeysTest, PostQuantumKeygenAndRecipientsOf)
{
    const Outcome made = Cli({"keygen", "--pq", "-o", "pq.txt"});
    ASSERT_EQ(made.Code(), 0) << made.err;
    EXPECT_EQ(fs::status("pq.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = ReadAll("pq.txt");
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_match(text, found,
                         std::regex("# created: [0-9T:-]+Z\n# public key: (age1pq1[a-z0-9]+)\n(AGE-SECRET-KEY-PQ-1[A-Z0-9]+)\n"));
        return found;
    }();
    ASSERT_EQ(m.size(), 3u) << text;
    const std::string recipient = m[1].str();
    const auto id = age::PqIdentity::Parse(m[2].str());
    ASSERT_TRUE(id);
    EXPECT_EQ(id->Recipient().Encode(), recipient);
    EXPECT_EQ(made.err, "Public key: " + recipient + "\n");

    // An existing file is never replaced.
    const Outcome again = Cli({"keygen", "--pq", "-o", "pq.txt"});
    EXPECT_EQ(again.Code(), 1);
    EXPECT_EQ(again.err, "veilbox-cli: keygen: \"pq.txt\" exists; nothing was written\n");
    EXPECT_EQ(ReadAll("pq.txt"), text);

    // -y: each identity's recipient, in the file's order, whatever its kind.
    const auto classic = age::X25519Identity::Generate();
    ASSERT_TRUE(classic);
    WriteAll("both.txt", text + "\r\n# another\n" + std::string(age::View(classic->Encode())) + "\n");
    ::chmod("both.txt", 0600);
    const Outcome listed = Cli({"keygen", "-y", "both.txt"});
    ASSERT_EQ(listed.Code(), 0) << listed.err;
    EXPECT_EQ(listed.out, recipient + "\n" + classic->Recipient().Encode() + "\n");
    EXPECT_EQ(listed.err, "");
    // A file of recipients, or none, has no identity to list: a key file
    // that cannot be used is a usage error, as for -i.
    WriteAll("public.txt", recipient + "\n");
    ::chmod("public.txt", 0600);
    const Outcome refused = Cli({"keygen", "-y", "public.txt"});
    EXPECT_EQ(refused.Code(), 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "veilbox-cli: keygen -y \"public.txt\": line 1 is a public key (a recipient), not a secret key\n");
    EXPECT_EQ(Cli({"keygen", "-y", "missing.txt"}).Code(), 2);

    // Round trip through the recipient keygen -y gave.
    const std::string plain = RandomBytes(5000, 33);
    WriteAll("f", plain);
    const Outcome locked = Cli({"encode", "-r", recipient, "f"});
    ASSERT_EQ(locked.Code(), 0) << locked.err;
    EXPECT_NE(ReadAll("f.age").find("\n-> mlkem768x25519 "), std::string::npos);
    fs::remove("f");
    const Outcome opened = Cli({"decode", "-i", "both.txt", "f.age"});
    ASSERT_EQ(opened.Code(), 0) << opened.err;
    EXPECT_TRUE(ReadAll("f") == plain);
}

// A post-quantum recipient never shares a file with a classic one (whose
// stanza a quantum computer could open), whether the keys come from -r, -R
// or the identities of -i: refused before anything is touched. Two
// post-quantum keys share one.
TEST_F(CliKeysTest, PostQuantumRecipientsStandApartFromClassicOnes)
{
    const auto pq = age::PqIdentity::Generate();
    const auto pq2 = age::PqIdentity::Generate();
    const auto classic = age::X25519Identity::Generate();
    ASSERT_TRUE(pq && pq2 && classic);
    WriteAll("pq.txt", std::string(age::View(pq->Encode())) + "\n");
    ::chmod("pq.txt", 0600);
    WriteIdentity("classic.txt", *classic);
    const std::string pqKey = pq2->Recipient().Encode(), classicKey = classic->Recipient().Encode();
    WriteAll("mixed.pub", pqKey + "\n" + classicKey + "\n");

    const std::string plain = RandomBytes(3000, 34);
    struct Case {
        const char* what;
        bool upgrade;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"-r and -r", false, {"-r", pqKey, "-r", classicKey}},
        {"-R with both", false, {"-R", "mixed.pub"}},
        {"-r classic, -i post-quantum", false, {"-r", classicKey, "-i", "pq.txt"}},
        {"-r post-quantum, -i classic", false, {"-r", pqKey, "-i", "classic.txt"}},
        {"upgrade", true, {"-r", pqKey, "-i", "classic.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyedRun run = EncodeOrUpgrade(c.upgrade, c.keys, plain);
        const std::string& input = run.input;
        const std::string& before = run.before;
        const Outcome& r = run.result;
        EXPECT_EQ(r.Code(), 2);
        EXPECT_EQ(r.err,
                  "veilbox-cli: post-quantum recipients (age1pq1...) cannot share a file with classic ones "
                  "(age1... or ssh keys), whose stanzas a quantum computer could open\n");
        EXPECT_TRUE(ReadAll(input) == before);
        EXPECT_FALSE(fs::exists("f.age"));
        fs::remove(input);
    }

    WriteAll("f", plain);
    const Outcome r = Cli({"encode", "-r", pqKey, "-i", "pq.txt", "f"});
    ASSERT_EQ(r.Code(), 0) << r.err;
    EXPECT_FALSE(fs::exists("f"));
    const std::string file = ReadAll("f.age");
    for (const auto* id : {&*pq, &*pq2}) {
        age::MemorySource source(file);
        age::Decryptor reader(source);
        age::DecryptOptions options;
        options.identities = {std::make_shared<age::PqIdentity>(*id)};
        EXPECT_TRUE(reader.ReadHeader().ok() && reader.Unlock(options).ok());
    }
}

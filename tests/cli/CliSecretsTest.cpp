// veilbox-cli's secrets: where an age file's passphrase comes from, and in
// which order; key files and keys written where other users can read them;
// no setting of the shipped program that weakens the encryption; and no
// passphrase or key left behind in memory the program gives back.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "age/Age.h"
#include "cli/Cli.h"
#include "CliProcess.h"
#include "FreedBlocks.h"
#include "tests/support/TestSupport.h"
#include "cli/Words.h"

using namespace testsupport;
using clitest::CliCall;
using clitest::Outcome;
using clitest::RunCli;
namespace fs = std::filesystem;

namespace {

using Env = std::map<std::string, std::string>;

// The tests' build of the program, at a work factor that costs nothing.
const Env kCheap = {{"VEILBOX_TEST_SCRYPT_WORK_FACTOR", "2"}};

// Merges two sets of variables. Where both name the same one, the value in more wins. env is taken
// by value, so a shared set such as kCheap stays as it is.
Env With(Env env, const Env& more)
{
    for (const auto& [k, v] : more) env[k] = v;
    return env;
}

// Runs the tests' build at the cheap work factor, which the caller's env may override because it
// is merged second. The child gets none of the VEILBOX_ variables of the test process, only those
// passed here, so a developer's own settings can't change a result. The inputs are written into
// pipes before the child starts and their writing ends closed, so the child reads the bytes and
// then end of file.
Outcome Cli(std::vector<std::string> args, const Env& env, std::map<int, std::string> inputs = {})
{
    CliCall rs;
    rs.args = std::move(args);
    rs.env = With(kCheap, env);
    rs.inputs = std::move(inputs);
    return RunCli(rs);
}

// Whether an age file opens with the passphrase, read by the library itself.
bool OpensWith(const std::string& file, const std::string& passphrase)
{
    // The argument is the file's content, not its name. Opening it takes two steps: the header
    // must parse, and then the single scrypt identity made from the passphrase must unlock it.
    age::MemorySource source(file);
    age::Decryptor reader(source);
    age::DecryptOptions options;
    options.identities = {std::make_shared<age::ScryptIdentity>(age::SecretFrom(passphrase))};
    return reader.ReadHeader().ok() && reader.Unlock(options).ok();
}

// The work factor an age file's scrypt stanza names; -1 without one.
int WorkFactorOf(const std::string& file)
{
    const std::size_t at = file.find("\n-> scrypt ");
    if (at == std::string::npos) return -1;
    // Skips the newline that the search matched and takes the stanza up to its end of line. The
    // factor is the text after the last space, so "-> scrypt SALT 18" gives 18.
    const std::string line = file.substr(at + 1, file.find('\n', at + 1) - at - 1);
    return std::stoi(line.substr(line.rfind(' ') + 1));
}

// "AGE-SECRET-KEY-1..." (or "AGE-SECRET-KEY-PQ-1...") as a key file or
// keygen's output holds it.
std::string SecretKeyLine(const std::string& text)
{
    // Returns the key from its prefix to the end of its line, without the newline, or an empty
    // string when there is none. Callers use it both to check that a key was written and as the
    // exact text to look for in memory.
    const std::size_t at = text.find("AGE-SECRET-KEY-");
    return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

// Returns what follows the "# public key: " tag up to the end of that line, in a form that can be
// passed to -r. The result is empty when the text has no such line.
std::string PublicKeyOf(const std::string& keyFileText)
{
    const std::string tag = "# public key: ";
    const std::size_t at = keyFileText.find(tag);
    return at == std::string::npos ? std::string()
                                   : keyFileText.substr(at + tag.size(), keyFileText.find('\n', at) - at - tag.size());
}

// The tests name their files without a directory. CliCall leaves cwd empty, so the child resolves
// those names against the same current directory as the test.
class CliSecretsTest : public TempDirTest {};

TEST_F(CliSecretsTest, PassphraseComesFromTheFirstSourceInOrder)
{
    // The space that ends the first part shows that the parts are joined with nothing put between
    // them: the result is "first part second part".
    const Env parts = {{"VEILBOX_PASSWORD1", "first part "}, {"VEILBOX_PASSWORD2", "second part"}};
    WriteAll("pw", "file line one\nfile line two\n");
    ::chmod("pw", 0600);
    struct Case {
        const char* what;
        Env env;
        std::vector<std::string> options;
        std::map<int, std::string> inputs;
        std::string opensWith;
    };
    // The cases about order also offer lower-ranked sources with different passphrases, so a wrong
    // choice gives a file that won't open with opensWith. The first offers all four at once. The
    // others fix how a source is read: --passphrase-fd uses the first line without its "\r\n" or
    // "\n", and a password file's two lines are joined into "file line onefile line two".
    const std::vector<Case> cases = {
        {"VEILBOX_PASSPHRASE before every other source",
         With(parts, {{"VEILBOX_PASSPHRASE", "the whole passphrase"}}),
         {"--passphrase-fd", "3", "--password-file", "pw"},
         {{3, "from the descriptor\n"}},
         "the whole passphrase"},
        {"--passphrase-fd before the two parts", parts, {"--passphrase-fd", "3", "--password-file", "pw"},
         {{3, "from the descriptor\r\nnot this line\n"}}, "from the descriptor"},
        {"--passphrase-fd without an end of line", {}, {"--passphrase-fd", "3"}, {{3, "no end of line"}},
         "no end of line"},
        {"the parts from the environment before the password file", parts, {"--password-file", "pw"}, {},
         "first part second part"},
        {"one part set, the other empty", {{"VEILBOX_PASSWORD2", "second part"}}, {"--password-file", "pw"}, {},
         "second part"},
        {"the password file's two lines", {}, {"--password-file", "pw"}, {}, "file line onefile line two"},
        {"--password-fd's two lines", {}, {"--password-fd", "4"}, {{4, "fd one\nfd two\n"}}, "fd onefd two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, because a successful encode removes its input, as checked
        // below.
        WriteAll("f", "plain");
        std::vector<std::string> args = {"encode", "--strong"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("f");
        const Outcome r = Cli(args, c.env, c.inputs);
        // ASSERT, since the checks below read the output of this run and mean nothing without it.
        ASSERT_EQ(r.Code(), 0) << r.err;
        EXPECT_FALSE(fs::exists("f"));
        EXPECT_TRUE(OpensWith(ReadAll("f.age"), c.opensWith));
        // Removed so that the next case can't pass on the file this one made.
        fs::remove("f.age");
    }

    // A decode takes its passphrase from the same sources.
    WriteAll("f", "plain");
    ASSERT_EQ(Cli({"encode", "--strong", "f"}, {{"VEILBOX_PASSPHRASE", "read back"}}).Code(), 0);
    // The environment also holds the two parts, which would give a different passphrase, so
    // success shows that the descriptor comes first for decode too.
    const Outcome r = Cli({"decode", "--passphrase-fd", "3", "f.age"}, parts, {{3, "read back\n"}});
    ASSERT_EQ(r.Code(), 0) << r.err;
    // The encode took "f" away, so this content can only come from the decode.
    EXPECT_EQ(ReadAll("f"), "plain");
}

TEST_F(CliSecretsTest, PassphraseSourcesThatCannotBeUsedExitTwo)
{
    WriteAll("pw", "file line one\nfile line two\n");
    ::chmod("pw", 0600);
    struct Case {
        const char* what;
        Env env;
        std::vector<std::string> args;
        std::map<int, std::string> inputs;
        const char* says;
    };
    // An empty VEILBOX_PASSPHRASE counts as set, so it is refused and the password file beside it
    // is not tried. The empty input for descriptor 3 becomes a pipe that is at end of file at
    // once, which differs from descriptor 250, where nothing is open. says is a fragment to be
    // found in the error output, not the whole message.
    const std::vector<Case> cases = {
        {"an empty VEILBOX_PASSPHRASE is not passed over",
         {{"VEILBOX_PASSPHRASE", ""}},
         {"encode", "--strong", "--password-file", "pw", "f"},
         {},
         "VEILBOX_PASSPHRASE: the passphrase is empty"},
        {"an empty descriptor", {}, {"encode", "--strong", "--passphrase-fd", "3", "f"}, {{3, ""}},
         "(--passphrase-fd): the passphrase is empty"},
        {"a descriptor not open", {}, {"encode", "--strong", "--passphrase-fd", "250", "f"}, {},
         "cannot read descriptor 250 (--passphrase-fd)"},
        {"a layered encode", {}, {"encode", "--passphrase-fd", "3", "f"}, {{3, "x\n"}},
         "--passphrase-fd gives the passphrase of an age file"},
        {"one descriptor for both", {}, {"decode", "--password-fd", "3", "--passphrase-fd", "3", "f.age"},
         {{3, "x\n"}}, "name the same descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll("f", "plain");
        const Outcome r = Cli(c.args, c.env, c.inputs);
        EXPECT_EQ(r.Code(), 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A refusal must come before any file is touched: the input keeps its content, and neither
        // the age name nor the layered name appears.
        EXPECT_EQ(ReadAll("f"), "plain");
        EXPECT_FALSE(fs::exists("f.age"));
        EXPECT_FALSE(fs::exists("f.Crypto"));
    }
}

// The built-in list is the published BIP-39 English list, byte for byte (its
// file's digest), and a generated passphrase is ten of its words.
TEST(CliGeneratedPassphrase, TenWordsOfThePublishedList)
{
    // The last word gets its newline too; the digest covers it, so leaving it out would change the
    // result.
    std::string file;
    for (const char* word : cli::kPassphraseWords) file += std::string(word) + "\n";
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(file.data()), file.size(), digest);
    std::string hex;
    // Two digits a byte, the high half first: 0x2f gives "2" and then "f". The comma keeps both
    // appends in the loop's single statement.
    for (const unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    const std::set<std::string> words(std::begin(cli::kPassphraseWords), std::end(cli::kPassphraseWords));
    // A repeated word would make the set smaller. 2048 is 2 to the 11th, so a word drawn evenly is
    // worth 11 bits and ten of them 110.
    ASSERT_EQ(words.size(), 2048u);

    std::set<std::string> made;
    for (int i = 0; i < 3; ++i) {
        const std::optional<age::SecretText> p = cli::GeneratePassphrase();
        // Generation can come back empty, and the next line takes the value out.
        ASSERT_TRUE(p);
        const std::string text(age::View(*p));
        std::istringstream parts(text);
        std::string word;
        int count = 0;
        while (std::getline(parts, word, '-')) {
            // An empty piece, as two dashes in a row would leave, is not in the list either and
            // fails here.
            EXPECT_TRUE(words.count(word)) << word;
            ++count;
        }
        EXPECT_EQ(count, 10) << text;
        made.insert(text);
    }
    // With ten words drawn at random a repeat is practically impossible, so one here would mean
    // that the draws are not random.
    EXPECT_EQ(made.size(), 3u) << "the same passphrase twice";
}

// A new passphrase that zxcvbn scores weak is used, with one warning line,
// whatever its source; a strong one, or the passphrase of a file to open,
// gives none.
TEST_F(CliSecretsTest, WeakNewPassphraseGivesOneWarning)
{
    // Just the fixed start of the line; the estimate that follows depends on the passphrase.
    const std::string warning = "veilbox-cli: warning: the passphrase is weak: guessed in ";
    WriteAll("pw", "pass\nword\n");
    ::chmod("pw", 0600);
    struct Case {
        const char* what;
        Env env;
        std::vector<std::string> options;
        std::map<int, std::string> inputs;
        bool warned;
    };
    // The password file's parts are "pass" and "word": the warning has to be about the joined
    // "password", not about either part.
    const std::vector<Case> cases = {
        {"VEILBOX_PASSPHRASE", {{"VEILBOX_PASSPHRASE", "password"}}, {}, {}, true},
        {"--passphrase-fd", {}, {"--passphrase-fd", "3"}, {{3, "qwerty123\n"}}, true},
        {"the password file's two parts", {}, {"--password-file", "pw"}, {}, true},
        {"a strong one", {{"VEILBOX_PASSPHRASE", "cactus-velvet-orbit-lumber-ozone-gym"}}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll("f", "plain");
        std::vector<std::string> args = {"encode", "--strong"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("f");
        const Outcome r = Cli(args, c.env, c.inputs);
        ASSERT_EQ(r.Code(), 0) << r.err;
        EXPECT_TRUE(fs::exists("f.age"));
        const std::size_t at = r.err.find(warning);
        EXPECT_EQ(at != std::string::npos, c.warned) << r.err;
        if (c.warned) {
            // Searching again from one character further on finds a second copy. The newline count
            // then shows that the warning is the whole of the error output.
            EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << "warned twice: " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
        // Compares pointers, not text. That is enough to pick out the first case, whose what is
        // the very pointer that front() holds.
        if (c.what == cases.front().what) {
            // Opening the file with it warns of nothing.
            const Outcome back = Cli({"decode", "f.age"}, c.env);
            ASSERT_EQ(back.Code(), 0) << back.err;
            EXPECT_EQ(back.err.find("weak"), std::string::npos) << back.err;
        }
        // Whether "f" exists here depends on the case: the encode removed it, and the decode of
        // the first case wrote it again. fs::remove accepts a name that isn't there.
        fs::remove("f.age");
        fs::remove("f");
    }
}

TEST(CliSecretsHelp, ListsThePassphraseSourcesInOrder)
{
    const std::string help = cli::HelpText();
    const std::vector<std::string> order = {"1. VEILBOX_PASSPHRASE", "2. --passphrase-fd N",
                                            "3. the two parts", "VEILBOX_PASSWORD1 and VEILBOX_PASSWORD2",
                                            "--password-file or --password-fd", "4. the terminal"};
    std::size_t last = 0;
    for (const std::string& item : order) {
        SCOPED_TRACE(item);
        // Each search starts where the previous item was found, so an item that is listed too
        // early is missed and the test fails.
        const std::size_t at = help.find(item, last);
        ASSERT_NE(at, std::string::npos) << help;
        last = at;
    }
}

// A shell's "keygen > id.txt" under each umask: the key is written all the
// same, with a warning when the file is not the user's alone.
TEST_F(CliSecretsTest, KeygenWarnsWhenOthersCanReadTheKey)
{
    const std::string warning =
        "veilbox-cli: warning: the secret key goes to a file other users can read (standard output); chmod 600 "
        "it, and set umask 077 (or use -o PATH) before the next keygen\n";
    struct Case {
        const char* umask;
        bool warns;
    };
    // The shell creates the file with mode 0666 less the umask: 022 gives 0644, 027 gives 0640 and
    // 077 gives 0600. The middle case shows that reading by the group alone is enough for the
    // warning.
    for (const Case& c : {Case{"022", true}, Case{"027", true}, Case{"077", false}}) {
        SCOPED_TRACE(c.umask);
        // A redirection into an existing file keeps that file's mode, so the umask takes effect
        // only if the file is created afresh.
        fs::remove("id.txt");
        CliCall rs;
        rs.program = "/bin/sh";
        // The argument after the script becomes $0, so the program's path needs no quoting inside
        // the script. exec puts the program in the shell's place, and the exit code checked below
        // is its own.
        rs.args = {"-c", std::string("umask ") + c.umask + "; exec \"$0\" keygen > id.txt", VEILBOX_CLI_PATH};
        const Outcome r = RunCli(rs);
        ASSERT_EQ(r.Code(), 0) << r.err;
        // The position is compared with 0, so the warning has to open the error output and not
        // just occur in it.
        EXPECT_EQ(r.err.find(warning) == 0, c.warns) << r.err;
        EXPECT_NE(r.err.find("Public key: age1"), std::string::npos) << r.err;
        EXPECT_FALSE(SecretKeyLine(ReadAll("id.txt")).empty());
    }
    // Into a pipe, or a file of its own (-o: created owner-only), no warning.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"keygen"},
                                                 std::vector<std::string>{"keygen", "-o", "own.txt"}}) {
        // Standard output is a pipe here, made by Child, and not a file that others could open.
        const Outcome r = Cli(args, {});
        ASSERT_EQ(r.Code(), 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
    // The comparison is with the exact mode, 0600, so a missing owner bit would fail as well as an
    // extra one.
    EXPECT_EQ(fs::status("own.txt").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CliSecretsTest, IdentityFileOthersCanReadIsUsedWithAWarning)
{
    ASSERT_EQ(Cli({"keygen", "-o", "id.txt"}, {}).Code(), 0);
    WriteAll("f", "plain");
    // Encrypting to the public key from id.txt makes that file the identity the decodes below
    // need.
    ASSERT_EQ(Cli({"encode", "-r", PublicKeyOf(ReadAll("id.txt")), "f"}, {}).Code(), 0);
    for (const mode_t mode : {0644, 0640, 0600}) {
        // The trace prints the mode in decimal: 0644 shows as 420, 0640 as 416 and 0600 as 384.
        SCOPED_TRACE(mode);
        ::chmod("id.txt", mode);
        // "-o -" sends the plain text to standard output, where it can be compared, and f.age
        // stays in place for the next mode.
        const Outcome r = Cli({"decode", "-i", "id.txt", "-o", "-", "f.age"}, {});
        ASSERT_EQ(r.Code(), 0) << r.err;
        EXPECT_EQ(r.out, "plain");
        EXPECT_EQ(r.err.find("veilbox-cli: warning: the identity file \"id.txt\" is readable by other users "
                             "(chmod 600 it)\n") == 0,
                  mode != 0600)
            << r.err;
    }
}

// The shipped program has no setting that lowers the scrypt work factor:
// the variable the tests' build reads does nothing there.
TEST_F(CliSecretsTest, ShippedProgramIgnoresTheTestWorkFactor)
{
    const std::string variable = "VEILBOX_TEST_SCRYPT_WORK_FACTOR";
    EXPECT_EQ(ReadAll(VEILBOX_SHIPPED_CLI_PATH).find(variable), std::string::npos)
        << "the shipped program names the variable";
    // The counterpart to the check above: the same search does find the name in a program that
    // reads the variable, so not finding it in the shipped one says something.
    EXPECT_NE(ReadAll(VEILBOX_CLI_PATH).find(variable), std::string::npos) << "the tests' build names it";
    struct Case {
        const char* what;
        const char* program;
        int factor;
    };
    // The factor asked for is 1, not the 2 of kCheap, so the second case shows that the value
    // given here was used.
    for (const Case& c : {Case{"shipped", VEILBOX_SHIPPED_CLI_PATH, age::kDefaultWorkFactor},
                          Case{"the tests' build", VEILBOX_CLI_PATH, 1}}) {
        SCOPED_TRACE(c.what);
        WriteAll("f", "plain");
        // Built by hand and not through Cli(), which would choose the tests' build and add kCheap.
        CliCall rs;
        rs.program = c.program;
        rs.args = {"encode", "--strong", "f"};
        rs.env = {{variable, "1"}, {"VEILBOX_PASSPHRASE", "a passphrase"}};
        const Outcome r = RunCli(rs);
        ASSERT_EQ(r.Code(), 0) << r.err;
        // The shipped program doesn't mention the variable either; it runs as if it were not set.
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(WorkFactorOf(ReadAll("f.age")), c.factor);
        fs::remove("f.age");
    }
}

// Every block the program frees is looked through for the run's secrets: a
// passphrase from each source, a key file's text, a new key, as text and
// (keys) as their 32 bytes. The input's name or the public key, which the
// program frees without wiping, must be found: the look saw the blocks.
TEST_F(CliSecretsTest, FreedMemoryHoldsNoSecret)
{
    // The texts are long on purpose. Common string implementations keep short strings inside the
    // object, where a look through freed heap blocks would not see them.
    const std::string passphrase = "a passphrase of some thirty-six bytes";
    const std::string first = "first part, long enough", second = "second part, long as well";
    const std::string input = "an-input-with-a-long-name-0123456789";
    WriteAll("pw", first + "\n" + second + "\n");
    ::chmod("pw", 0600);
    // Made before the table of cases, which reads id.txt while it is being built to fill one
    // case's standard input.
    ASSERT_EQ(Cli({"keygen", "-o", "id.txt"}, {}).Code(), 0);
    const std::string idText = SecretKeyLine(ReadAll("id.txt"));
    const std::string locked = input + ".age";

    using Texts = std::map<std::string, std::string>;
    ASSERT_EQ(Cli({"keygen", "--pq", "-o", "pq.txt"}, {}).Code(), 0);
    const std::string pqText = SecretKeyLine(ReadAll("pq.txt"));
    // Gives the two forms in which a key can lie in memory: the text line and the raw bytes. Both
    // parsers are tried, and the one that accepts the line supplies the bytes. If neither did,
    // there would be no bytes to look for, so the empty result is reported as a failure.
    auto keyTexts = [](const std::string& keyLine) {
        std::string bytes;
        if (const auto id = age::X25519Identity::Parse(keyLine)) bytes.assign(id->Secret().begin(), id->Secret().end());
        if (const auto id = age::PqIdentity::Parse(keyLine)) bytes.assign(id->Seed().begin(), id->Seed().end());
        EXPECT_FALSE(bytes.empty()) << keyLine;
        return Texts{{"key text", keyLine}, {"key bytes", bytes}};
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> args;
        Env env;
        std::map<int, std::string> inputs;
        // The secrets of the run, known once it ended, and what must be found.
        std::function<Texts(const Outcome&)> secrets;
        // Gives the control text, which the freed blocks must contain. It is a function because a
        // keygen case learns its public key only from the run itself.
        std::function<std::string(const Outcome&)> found;
    };
    const auto plainInput = [&] { WriteAll(input, "plain"); };
    const auto lockedWithPassphrase = [&] {
        plainInput();
        // ASSERT_EQ needs a function that returns void, and on failure it leaves this lambda, not
        // the test around it.
        ASSERT_EQ(Cli({"encode", "--strong", input}, {{"VEILBOX_PASSPHRASE", passphrase}}).Code(), 0);
    };
    const auto lockedToKey = [&] {
        plainInput();
        // With -i and no recipient, the file is locked to the identity's own key, so the same
        // identity file opens it.
        ASSERT_EQ(Cli({"encode", "-i", "id.txt", input}, {}).Code(), 0);
    };
    const auto lockedToPqKey = [&] {
        plainInput();
        ASSERT_EQ(Cli({"encode", "-i", "pq.txt", input}, {}).Code(), 0);
    };
    // The identity file protected by the passphrase, and a file for its key.
    const auto protectedKey = [&] {
        lockedToKey();
        // Works on a copy because the encode removes its input, and id.txt is still needed by
        // other cases.
        fs::copy_file("id.txt", "id.copy", fs::copy_options::overwrite_existing);
        // More than one case prepares this file, so the one from before is cleared away first.
        fs::remove("id.age");
        ASSERT_EQ(Cli({"encode", "--strong", "-o", "id.age", "id.copy"}, {{"VEILBOX_PASSPHRASE", passphrase}}).Code(),
                  0);
    };
    // Opening a protected identity file handles two secrets, the passphrase and the key it
    // unlocks, and neither may remain.
    const auto keyAndPassphrase = [&](const Outcome&) {
        Texts texts = keyTexts(idText);
        texts["passphrase"] = passphrase;
        return texts;
    };
    const auto thePassphrase = [&](const Outcome&) { return Texts{{"passphrase", passphrase}}; };
    const auto theInput = [&](const Outcome&) { return input; };
    // For the two-part sources the joined passphrase is looked for as well as its parts, since
    // joining makes another copy. In the keygen -y case the first 62 characters of the output are
    // the public key without its newline: "age1", 52 characters for the 32 bytes and 6 of
    // checksum.
    const std::vector<Case> cases = {
        {"VEILBOX_PASSPHRASE", plainInput, {"encode", "--strong", input}, {{"VEILBOX_PASSPHRASE", passphrase}}, {},
         thePassphrase, theInput},
        {"the two parts from the environment", plainInput, {"encode", "--strong", input},
         {{"VEILBOX_PASSWORD1", first}, {"VEILBOX_PASSWORD2", second}}, {},
         [&](const Outcome&) { return Texts{{"first", first}, {"second", second}, {"both", first + second}}; },
         theInput},
        {"the password file", plainInput, {"encode", "--strong", "--password-file", "pw", input}, {}, {},
         [&](const Outcome&) { return Texts{{"first", first}, {"second", second}, {"both", first + second}}; },
         theInput},
        {"--passphrase-fd", plainInput, {"encode", "--strong", "--passphrase-fd", "3", input}, {},
         {{3, passphrase + "\n"}}, thePassphrase, theInput},
        {"decode, --passphrase-fd", lockedWithPassphrase, {"decode", "--passphrase-fd", "3", locked}, {},
         {{3, passphrase + "\n"}}, thePassphrase, theInput},
        {"decode, -i", lockedToKey, {"decode", "-i", "id.txt", locked}, {}, {},
         [&](const Outcome&) { return keyTexts(idText); }, theInput},
        {"decode, -i a post-quantum key", lockedToPqKey, {"decode", "-i", "pq.txt", locked}, {}, {},
         [&](const Outcome&) { return keyTexts(pqText); }, theInput},
        {"keygen --pq -o", [] { fs::remove("new.txt"); }, {"keygen", "--pq", "-o", "new.txt"}, {}, {},
         [&](const Outcome&) { return keyTexts(SecretKeyLine(ReadAll("new.txt"))); },
         [](const Outcome&) { return PublicKeyOf(ReadAll("new.txt")); }},
        {"decode, -i -", lockedToKey, {"decode", "-i", "-", "-o", input, locked}, {}, {{0, ReadAll("id.txt")}},
         [&](const Outcome&) { return keyTexts(idText); }, theInput},
        {"decode, -i a protected identity file", protectedKey,
         {"decode", "--passphrase-fd", "3", "-i", "id.age", locked}, {}, {{3, passphrase + "\n"}}, keyAndPassphrase,
         theInput},
        {"keygen -y of a protected identity file", protectedKey, {"keygen", "-y", "--passphrase-fd", "3", "id.age"}, {},
         {{3, passphrase + "\n"}}, keyAndPassphrase, [](const Outcome& r) { return r.out.substr(0, 62); }},
        {"keygen -o", [] { fs::remove("new.txt"); }, {"keygen", "-o", "new.txt"}, {}, {},
         [&](const Outcome&) { return keyTexts(SecretKeyLine(ReadAll("new.txt"))); },
         [](const Outcome&) { return PublicKeyOf(ReadAll("new.txt")); }},
        {"keygen to standard output", [] {}, {"keygen"}, {}, {},
         [&](const Outcome& r) { return keyTexts(SecretKeyLine(r.out)); },
         [](const Outcome& r) { return PublicKeyOf(r.out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Runs before the dump settings exist, so what its own child processes free is not
        // recorded.
        c.prepare();
        const std::string dump = (fs::current_path() / "freed.dump").string();
        // A dump left from an earlier case would mix its blocks with those of this run.
        fs::remove(dump);
        const Outcome r = Cli(c.args, With(c.env, clitest::DumpFreedBlocks(dump)), c.inputs);
        ASSERT_EQ(r.Code(), 0) << r.err;
        Texts texts = c.secrets(r);
        const std::string control = c.found(r);
        // An empty control text would prove nothing about the search.
        ASSERT_FALSE(control.empty());
        // The control goes into the same map as the secrets, so it is looked for in the same way
        // and in the same blocks.
        texts["(found)"] = control;
        const clitest::FreedBlocks seen = clitest::LookThrough(dump, texts);
        // Without a hit here, the zero counts below could just mean that no useful blocks were
        // recorded.
        EXPECT_GT(seen.holding.at("(found)"), 0) << "the look saw none of the " << seen.blocks << " blocks freed";
        for (const auto& [name, count] : seen.holding) {
            if (name == "(found)") continue;
            EXPECT_EQ(count, 0) << name << " is in freed memory";
        }
        fs::remove(dump);
        // Depending on the case, the run left the plain file, the locked one or neither; both
        // names are cleared for the next prepare.
        fs::remove(input);
        fs::remove(locked);
    }
}

}  // namespace

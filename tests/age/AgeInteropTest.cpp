// The library against the age tool, as real processes in both directions:
// X25519 keys and passphrases, binary and armored, at the chunk edges and
// over a few MiB, and SSH keys that ssh-keygen makes. age reads a passphrase
// only from a terminal, so those runs go through a pseudo-terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "BrokenFixture.h"
#include "tests/support/Helpers.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool OnPath(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class AgeInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OnPath("age") && OnPath("age-keygen") && OnPath("ssh-keygen"))
            << "the interop tests need the age tool and ssh-keygen (scripts/install-deps.sh installs them)";
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/veilbox-age-interop-XXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back('\0');
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir_ = buf.data();
    }
    void TearDown() override
    {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    fs::path P(const std::string& name) const { return dir_ / name; }

    // Runs a shell command line in the directory; its standard error goes to
    // stderr_. Returns the exit status.
    int Sh(const std::string& command)
    {
        const std::string line = "cd " + Quote(dir_.string()) + " && { " + command + " ; } 2>stderr.txt";
        const int rc = std::system(line.c_str());
        stderr_ = ReadAll(P("stderr.txt"));
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    static std::string Tool() { return Quote(VEILBOX_AGE_TOOL); }
    // veilbox-cli with no password variables but those given; a low scrypt
    // work factor through the setting meant for tests.
    static std::string Cli(const std::string& env = "")
    {
        return "env -u VEILBOX_PASSWORD1 -u VEILBOX_PASSWORD2 VEILBOX_TEST_SCRYPT_WORK_FACTOR=10 " + env + " " +
               Quote(VEILBOX_CLI_PATH);
    }

    // veilbox-cli's argv for OnTerminal, as Cli() runs it.
    static std::vector<std::string> CliArgs(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"env", "-u", "VEILBOX_PASSWORD1", "-u", "VEILBOX_PASSWORD2",
                                         "VEILBOX_TEST_SCRYPT_WORK_FACTOR=10", VEILBOX_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Runs argv on a new pseudo-terminal, answering each prompt (a text to
    // wait for) with its reply. Returns the exit status; the terminal's
    // output is left in terminal_.
    int OnTerminal(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& talk)
    {
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0) return -1;
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        terminal_.clear();
        std::size_t step = 0, from = 0;
        for (;;) {
            pollfd p{master, POLLIN, 0};
            // A guard against a prompt that never comes, not a measure of speed.
            const int ready = poll(&p, 1, 120000);
            if (ready <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;  // EIO once the child has closed the terminal
            terminal_.append(buf, static_cast<std::size_t>(n));
            if (step < talk.size()) {
                const std::size_t at = terminal_.find(talk[step].first, from);
                if (at != std::string::npos) {
                    const std::string& reply = talk[step].second;
                    if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) break;
                    from = at + talk[step].first.size();
                    ++step;
                }
            }
        }
        close(master);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
    std::string stderr_;
    std::string terminal_;
};

const std::size_t kSizes[] = {0, 1, 65535, 65536, 65537, (2u << 20) + 3};

TEST_F(AgeInterop, X25519BothWaysBinaryAndArmored)
{
    // One key pair from each side; each side encrypts to the other's.
    ASSERT_EQ(Sh("age-keygen -o theirs.txt"), 0) << stderr_;
    ASSERT_EQ(Sh(Tool() + " keygen > ours.txt"), 0) << stderr_;
    ASSERT_EQ(Sh("age-keygen -y theirs.txt > theirs.pub"), 0) << stderr_;
    ASSERT_EQ(Sh("age-keygen -y ours.txt > ours.pub"), 0) << stderr_;
    const std::string ourPub = ReadAll(P("ours.pub"));
    EXPECT_NE(ReadAll(P("ours.txt")).find("# public key: " + ourPub), std::string::npos)
        << "age derives the same public key from our identity";
    EXPECT_EQ(stderr_, "");

    for (const std::size_t size : kSizes) {
        for (const bool armor : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (armor ? " armored" : " binary"));
            const std::string plain = brokenfixture::Plain(size);
            WriteAll(P("plain"), plain);
            const std::string a = armor ? " -a" : "";
            ASSERT_EQ(Sh(Tool() + " encrypt" + a + " -R theirs.pub plain ours.age"), 0) << stderr_;
            ASSERT_EQ(Sh("age -d -i theirs.txt -o back1 ours.age"), 0) << stderr_;
            EXPECT_TRUE(ReadAll(P("back1")) == plain);

            ASSERT_EQ(Sh("age" + a + " -R ours.pub -o theirs.age plain"), 0) << stderr_;
            EXPECT_EQ(ReadAll(P("theirs.age")).rfind("-----BEGIN", 0) == 0, armor);
            ASSERT_EQ(Sh(Tool() + " decrypt -i ours.txt theirs.age back2"), 0) << stderr_;
            EXPECT_TRUE(ReadAll(P("back2")) == plain);
        }
    }
}

TEST_F(AgeInterop, SeveralRecipientsAndTheWrongKey)
{
    ASSERT_EQ(Sh("age-keygen -o a.txt && age-keygen -o b.txt && age-keygen -o c.txt"), 0) << stderr_;
    WriteAll(P("plain"), brokenfixture::Plain(70000));
    ASSERT_EQ(Sh("age-keygen -y a.txt > a.pub && age-keygen -y b.txt > b.pub"), 0);
    ASSERT_EQ(Sh("age -R a.pub -R b.pub -o f.age plain"), 0) << stderr_;
    ASSERT_EQ(Sh(Tool() + " decrypt -i b.txt f.age out"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("out")) == ReadAll(P("plain")));
    EXPECT_EQ(Sh(Tool() + " decrypt -i c.txt f.age out2"), 1);
    EXPECT_NE(stderr_.find("error: no-identity:"), std::string::npos) << stderr_;

    ASSERT_EQ(Sh(Tool() + " encrypt -R a.pub -R b.pub plain g.age"), 0) << stderr_;
    ASSERT_EQ(Sh("age -d -i a.txt -o out3 g.age"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("out3")) == ReadAll(P("plain")));
    EXPECT_NE(Sh("age -d -i c.txt -o out4 g.age"), 0);
}

TEST_F(AgeInterop, PassphrasesThroughATerminal)
{
    // Ours to age: a low work factor, which age accepts.
    const std::string pass = "correct horse \xc3\xbc battery";
    for (const bool armor : {false, true}) {
        const std::size_t size = armor ? 0 : 65537;
        WriteAll(P("plain"), brokenfixture::Plain(size));
        ASSERT_EQ(Sh(Tool() + " encrypt" + (armor ? " -a" : "") + " -w 10 -p " + Quote(pass) + " plain ours.age"), 0)
            << stderr_;
        fs::remove(P("back"));
        EXPECT_EQ(OnTerminal({"age", "-d", "-o", "back", "ours.age"}, {{"passphrase", pass + "\n"}}), 0)
            << terminal_;
        EXPECT_TRUE(ReadAll(P("back")) == ReadAll(P("plain")));
    }

    // age to ours, once, at age's own work factor (it costs a second or so
    // of scrypt on each side); armored, which the loop above wrote least.
    WriteAll(P("plain"), brokenfixture::Plain(65536));
    ASSERT_EQ(OnTerminal({"age", "-p", "-a", "-o", "theirs.age", "plain"},
                         {{"Enter passphrase", pass + "\n"}, {"Confirm passphrase", pass + "\n"}}),
              0)
        << terminal_;
    EXPECT_EQ(ReadAll(P("theirs.age")).rfind("-----BEGIN AGE ENCRYPTED FILE-----\n", 0), 0u);
    ASSERT_EQ(Sh(Tool() + " decrypt -p " + Quote(pass) + " theirs.age back"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("back")) == ReadAll(P("plain")));
}

// SSH keys as ssh-keygen makes them, each way: age locks to the public key
// and we open with the private key, and the reverse, with the library's
// tool and with veilbox-cli. A locked key's passphrase is asked once, and
// only for a file that names the key; veilbox-cli asks it on the terminal.
TEST_F(AgeInterop, SshKeysBothWays)
{
    struct Case {
        const char* name;
        std::string keygen;
        std::string passphrase;
    };
    const Case cases[] = {
        {"ed25519", "-t ed25519", ""},
        {"rsa3072", "-t rsa -b 3072", ""},
        {"locked", "-t ed25519 -a 2", "s3cret words"},
    };
    const std::string plain = brokenfixture::Plain(70000);
    WriteAll(P("plain"), plain);
    ASSERT_EQ(Sh("ssh-keygen -q -t ed25519 -N '' -f other"), 0) << stderr_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = c.name;
        ASSERT_EQ(Sh("ssh-keygen -q " + c.keygen + " -N " + Quote(c.passphrase) + " -C 'a comment' -f " + key), 0)
            << stderr_;
        const std::string keyPass = c.passphrase.empty() ? "" : " -k " + Quote(c.passphrase);

        // age to ours: asked once, for the file that names the key only.
        ASSERT_EQ(Sh("age -R " + key + ".pub -o theirs.age plain && age -R other.pub -o others.age plain"), 0)
            << stderr_;
        ASSERT_EQ(Sh(Tool() + " decrypt -i " + key + keyPass + " theirs.age back"), 0) << stderr_;
        EXPECT_TRUE(ReadAll(P("back")) == plain);
        EXPECT_EQ(stderr_, c.passphrase.empty() ? "" : "asked: " + key + "\n");
        EXPECT_EQ(Sh(Tool() + " decrypt -i " + key + keyPass + " others.age back"), 1);
        EXPECT_EQ(stderr_, "error: no-identity: it is locked to public keys and no identity given is one of them\n");

        // Ours to age.
        fs::remove(P("back"));
        ASSERT_EQ(Sh(Tool() + " encrypt -R " + key + ".pub plain ours.age"), 0) << stderr_;
        if (c.passphrase.empty()) {
            ASSERT_EQ(Sh("age -d -i " + key + " -o back ours.age"), 0) << stderr_;
        } else {
            ASSERT_EQ(OnTerminal({"age", "-d", "-i", key, "-o", "back", "ours.age"},
                                 {{"Enter passphrase for \"" + key + "\"", c.passphrase + "\n"}}),
                      0)
                << terminal_;
        }
        EXPECT_TRUE(ReadAll(P("back")) == plain);

        // veilbox-cli: -r with the public key line, -i with the private key.
        std::string pub = ReadAll(P(key + ".pub"));
        pub.pop_back();
        fs::remove(P("back"));
        fs::copy_file(P("plain"), P("c"));
        // With the private key given too, the file is the user's to open, so
        // the plain file goes (a locked key gives its public key unasked).
        ASSERT_EQ(Sh(Cli() + " encode -r " + Quote(pub) + " -i " + key + " c"), 0) << stderr_;
        EXPECT_FALSE(fs::exists(P("c")));
        if (c.passphrase.empty()) {
            ASSERT_EQ(Sh("age -d -i " + key + " -o back c.age"), 0) << stderr_;
            EXPECT_TRUE(ReadAll(P("back")) == plain);
            ASSERT_EQ(Sh(Cli() + " decode -i " + key + " c.age"), 0) << stderr_;
            EXPECT_TRUE(ReadAll(P("c")) == plain);
            EXPECT_FALSE(fs::exists(P("c.age")));
        } else {
            ASSERT_EQ(OnTerminal(CliArgs({"decode", "-i", key, "c.age"}),
                                 {{"Enter passphrase for \"" + key + "\": ", c.passphrase + "\n"}}),
                      0)
                << terminal_;
            EXPECT_TRUE(ReadAll(P("c")) == plain);
            EXPECT_FALSE(fs::exists(P("c.age")));
        }
        fs::remove(P("c"));
    }
}

// RSA keys by the length of their modulus, as age has them: 256 bytes (2041
// bits) and more lock and open both ways; smaller ones age refuses to lock
// to, and we refuse as recipients and as identities alike (age opens with
// any size; a key nothing should lock to opens nothing here).
TEST_F(AgeInterop, RsaKeySizesAsAgeHasThem)
{
    const struct {
        int bits;
        bool used;
    } cases[] = {{1024, false}, {2040, false}, {2041, true}, {2047, true}, {2048, true}};
    const std::string plain = brokenfixture::Plain(1000);
    WriteAll(P("plain"), plain);
    for (const auto& c : cases) {
        const std::string key = "rsa" + std::to_string(c.bits);
        SCOPED_TRACE(key);
        ASSERT_EQ(Sh("ssh-keygen -q -t rsa -b " + std::to_string(c.bits) + " -N '' -f " + key), 0) << stderr_;
        fs::remove(P("back"));
        const int theirs = Sh("age -R " + key + ".pub -o theirs.age plain");
        EXPECT_EQ(theirs == 0, c.used) << stderr_;
        const int ours = Sh(Tool() + " encrypt -r \"$(cat " + key + ".pub)\" plain ours.age");
        if (!c.used) {
            EXPECT_EQ(ours, 1);
            EXPECT_EQ(stderr_.rfind("error: bad-key: ", 0), 0u) << stderr_;
            EXPECT_EQ(Sh(Tool() + " decrypt -i " + key + " plain back"), 1);
            EXPECT_EQ(stderr_.rfind("error: bad-key: ", 0), 0u) << stderr_;
            EXPECT_FALSE(fs::exists(P("back")));
            continue;
        }
        ASSERT_EQ(Sh(Tool() + " decrypt -i " + key + " theirs.age back"), 0) << stderr_;
        EXPECT_TRUE(ReadAll(P("back")) == plain);
        ASSERT_EQ(ours, 0) << stderr_;
        ASSERT_EQ(Sh("age -d -i " + key + " -o back2 ours.age"), 0) << stderr_;
        EXPECT_TRUE(ReadAll(P("back2")) == plain);
        fs::remove(P("back2"));
    }
}

// veilbox-cli -R with an authorized_keys file: a key after options is used
// (age refuses the whole file for that line), an ECDSA key is skipped with a
// warning naming the file and line, and a file of no usable key is refused
// before anything is touched.
TEST_F(AgeInterop, CliAuthorizedKeys)
{
    ASSERT_EQ(Sh("ssh-keygen -q -t ed25519 -N '' -f ed && ssh-keygen -q -t ecdsa -N '' -f ec"), 0) << stderr_;
    WriteAll(P("authorized_keys"), "# keys\ncommand=\"echo a b\",no-pty " + ReadAll(P("ed.pub")) +
                                        ReadAll(P("ec.pub")));
    WriteAll(P("ec_only"), ReadAll(P("ec.pub")));
    const std::string plain = brokenfixture::Plain(1000);
    WriteAll(P("plain"), plain);
    ASSERT_EQ(Sh(Cli() + " encode -R authorized_keys plain"), 0) << stderr_;
    EXPECT_EQ(stderr_, "veilbox-cli: warning: -R \"authorized_keys\": line 3 (a key of type ecdsa-sha2-nistp256) is "
                       "skipped: that kind is not supported\n"
                       "plain: kept: none of the recipients is yours; add -i YOUR-KEY to remove it\n");
    ASSERT_EQ(Sh("age -d -i ed -o back plain.age"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("back")) == plain);

    // The same file as standard input.
    ASSERT_EQ(Sh(Cli() + " encode -R - -o stdin.age plain < authorized_keys"), 0) << stderr_;
    ASSERT_EQ(Sh("age -d -i ed -o back2 stdin.age"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("back2")) == plain);

    WriteAll(P("two"), plain);
    EXPECT_EQ(Sh(Cli() + " encode -R ec_only two"), 2);
    EXPECT_NE(stderr_.find("-R \"ec_only\": no recipient in the file that can be used"), std::string::npos)
        << stderr_;
    EXPECT_TRUE(ReadAll(P("two")) == plain);
    EXPECT_FALSE(fs::exists(P("two.age")));
}

// keygen -y prints what age-keygen -y prints for age identities, and for
// SSH keys the public key line ssh-keygen -y prints (without the comment,
// which a locked key keeps in its locked part).
TEST_F(AgeInterop, CliKeygenPublicKeysAsTheToolsPrintThem)
{
    ASSERT_EQ(Sh("age-keygen -o a.txt 2>/dev/null && age-keygen >> a.txt 2>/dev/null && "
                 "ssh-keygen -q -t ed25519 -N '' -f ed && ssh-keygen -q -t rsa -b 2048 -N '' -f rsa && "
                 "ssh-keygen -q -t ed25519 -a 2 -N 'key words' -f locked"),
              0)
        << stderr_;
    struct Case {
        const char* file;
        std::string theirs;  // the command whose output ours must be
    };
    const Case cases[] = {
        {"a.txt", "age-keygen -y a.txt"},  // two identities
        {"ed", "ssh-keygen -y -f ed | cut -d' ' -f1,2"},
        {"rsa", "ssh-keygen -y -f rsa | cut -d' ' -f1,2"},
        {"locked", "ssh-keygen -y -P 'key words' -f locked | cut -d' ' -f1,2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(Sh(c.theirs + " > theirs.txt"), 0) << stderr_;
        ASSERT_EQ(Sh("setsid -w " + Cli() + " keygen -y " + c.file + " > ours.txt"), 0) << stderr_;
        EXPECT_EQ(ReadAll(P("ours.txt")), ReadAll(P("theirs.txt")));
    }
}

// An identity file that age -p protected, armored: veilbox-cli asks its
// passphrase on the terminal and opens a file age wrote for the key, and
// prints the key's recipient as age-keygen -y does for the plain file.
TEST_F(AgeInterop, CliProtectedIdentityFileFromAge)
{
    const std::string pass = "identity words";
    WriteAll(P("plain"), brokenfixture::Plain(3000));
    ASSERT_EQ(Sh("age-keygen -o key.txt 2>/dev/null && age-keygen -y key.txt > key.pub && "
                 "age -R key.pub -o f.age plain"),
              0)
        << stderr_;
    ASSERT_EQ(OnTerminal({"age", "-p", "-a", "-o", "key.asc", "key.txt"},
                         {{"Enter passphrase", pass + "\n"}, {"Confirm passphrase", pass + "\n"}}),
              0)
        << terminal_;
    const std::string prompt = "Enter passphrase for identity file \"key.asc\": ";
    ASSERT_EQ(OnTerminal(CliArgs({"decode", "-i", "key.asc", "f.age"}), {{prompt, pass + "\n"}}), 0) << terminal_;
    EXPECT_TRUE(ReadAll(P("f")) == ReadAll(P("plain")));
    EXPECT_EQ(terminal_.find("words"), std::string::npos) << "echoed";
    ASSERT_EQ(OnTerminal(CliArgs({"keygen", "-y", "-o", "ours.pub", "key.asc"}), {{prompt, pass + "\n"}}), 0)
        << terminal_;
    EXPECT_EQ(ReadAll(P("ours.pub")), ReadAll(P("key.pub")));
}

// Each SSH sample of the broken folder, as age sees it: it opens the good
// ones and refuses the others, another key's tag as no match.
TEST_F(AgeInterop, SshSamplesAsAgeReadsThem)
{
    const fs::path broken = VEILBOX_AGE_BROKEN_DIR;
    std::istringstream manifest(ReadAll(broken / "MANIFEST"));
    int seen = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream row(line);
        std::string file, key, expected;
        std::getline(row, file, '\t');
        std::getline(row, key, '\t');
        std::getline(row, expected, '\t');
        if (key.rfind("ssh-", 0) != 0) continue;
        SCOPED_TRACE(file);
        ++seen;
        const int rc = Sh("age -d -i " + Quote((broken / brokenfixture::IdentityFileOf(key)).string()) + " -o out " +
                          Quote((broken / file).string()));
        EXPECT_EQ(rc == 0, expected == "ok") << stderr_;
        EXPECT_EQ(stderr_.find("no identity matched") != std::string::npos, expected == "no-identity") << stderr_;
        fs::remove(P("out"));
    }
    EXPECT_GE(seen, 10);
}

// veilbox-cli against age: keys made on each side, files locked on each
// side, binary and armored.
TEST_F(AgeInterop, CliX25519BothWays)
{
    ASSERT_EQ(Sh(Cli() + " keygen -o ours.txt"), 0) << stderr_;
    const std::string ours = ReadAll(P("ours.txt"));
    EXPECT_EQ(fs::status(P("ours.txt")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ours.rfind("# created: ", 0), 0u);
    ASSERT_EQ(Sh("age-keygen -y ours.txt > ours.pub"), 0) << stderr_;
    const std::string ourPub = ReadAll(P("ours.pub"));
    EXPECT_NE(ours.find("\n# public key: " + ourPub + "AGE-SECRET-KEY-1"), std::string::npos) << ours;
    ASSERT_EQ(Sh(Cli() + " keygen -o ours.txt"), 1) << "an existing identity file is never replaced";
    EXPECT_EQ(ReadAll(P("ours.txt")), ours);
    ASSERT_EQ(Sh("umask 077 && " + Cli() + " keygen >printed.txt"), 0);
    EXPECT_EQ(stderr_.rfind("Public key: age1", 0), 0u) << stderr_;
    EXPECT_NE(ReadAll(P("printed.txt")).find("AGE-SECRET-KEY-1"), std::string::npos);

    ASSERT_EQ(Sh("age-keygen -o theirs.txt && age-keygen -y theirs.txt > theirs.pub"), 0) << stderr_;
    std::string theirPub = ReadAll(P("theirs.pub"));
    theirPub.pop_back();
    for (const std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{65537}}) {
        for (const bool armor : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (armor ? " armored" : " binary"));
            const std::string plain = brokenfixture::Plain(size);
            WriteAll(P("plain"), plain);
            const std::string a = armor ? " -a" : "";
            // Ours to theirs: their key alone, so the plain file stays.
            ASSERT_EQ(Sh(Cli() + a + " encode -r " + theirPub + " plain"), 0) << stderr_;
            EXPECT_TRUE(fs::exists(P("plain")));
            fs::remove(P("plain"));
            EXPECT_EQ(ReadAll(P("plain.age")).rfind("-----BEGIN", 0) == 0, armor);
            ASSERT_EQ(Sh("age -d -i theirs.txt -o back plain.age"), 0) << stderr_;
            EXPECT_TRUE(ReadAll(P("back")) == plain);
            fs::remove(P("plain.age"));

            // Theirs to ours, with -R; no passphrase is asked (no terminal here).
            WriteAll(P("back"), plain);
            ASSERT_EQ(Sh("age" + a + " -R ours.pub -o back.age back"), 0) << stderr_;
            ASSERT_EQ(Sh(Cli() + " status back.age >status.txt"), 0);
            EXPECT_EQ(ReadAll(P("status.txt")), "back.age: locked, strong\n");
            fs::remove(P("back"));
            ASSERT_EQ(Sh(Cli() + " decode -i ours.txt back.age"), 0) << stderr_;
            EXPECT_TRUE(ReadAll(P("back")) == plain);
            EXPECT_FALSE(fs::exists(P("back.age")));
            fs::remove(P("back"));
        }
    }

    // Another's key: exit 3, nothing written, the file kept.
    WriteAll(P("plain"), "secret");
    ASSERT_EQ(Sh(Cli() + " encode -i ours.txt plain"), 0) << stderr_;
    EXPECT_EQ(Sh(Cli() + " decode -i theirs.txt plain.age"), 3) << stderr_;
    EXPECT_EQ(Sh(Cli() + " decode plain.age"), 3) << stderr_;
    EXPECT_TRUE(fs::exists(P("plain.age")));
    EXPECT_FALSE(fs::exists(P("plain")));
}

// Post-quantum keys with typage (npm age-encryption, from
// scripts/install-node-deps.sh), both ways, binary and armored: each side
// derives the same recipient from either identity, and opens what the other
// locked for it.
TEST_F(AgeInterop, CliPostQuantumWithTypage)
{
    const std::string dir = VEILBOX_NODE_DIR;
    ASSERT_TRUE(fs::exists(dir + "/node_modules/age-encryption/package.json"))
        << "the post-quantum interop needs typage: run scripts/install-node-deps.sh";
    const std::string typage = "node " + Quote(dir + "/typage.mjs");
    const auto line = [](std::string text) {
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };

    ASSERT_EQ(Sh(Cli() + " keygen --pq -o ours.txt"), 0) << stderr_;
    ASSERT_EQ(Sh(Cli() + " keygen -y ours.txt > ours.pub"), 0) << stderr_;
    const std::string ourPub = line(ReadAll(P("ours.pub")));
    ASSERT_EQ(ourPub.rfind("age1pq1", 0), 0u) << ourPub;
    ASSERT_EQ(Sh(typage + " recipient ours.txt > seen.pub"), 0) << stderr_;
    EXPECT_EQ(line(ReadAll(P("seen.pub"))), ourPub);

    ASSERT_EQ(Sh(typage + " identity > theirs.both && head -n 1 theirs.both > theirs.txt && chmod 600 theirs.txt && "
                          "tail -n 1 theirs.both > theirs.pub"),
              0)
        << stderr_;
    const std::string theirPub = line(ReadAll(P("theirs.pub")));
    ASSERT_EQ(Sh(Cli() + " keygen -y theirs.txt > seen.pub"), 0) << stderr_;
    EXPECT_EQ(line(ReadAll(P("seen.pub"))), theirPub);

    // Across a chunk's end.
    const std::string plain = brokenfixture::Plain(65537);
    WriteAll(P("plain"), plain);
    for (const bool armor : {false, true}) {
        SCOPED_TRACE(armor ? "armored" : "binary");
        const std::string a = armor ? " -a" : "";
        ASSERT_EQ(Sh(Cli() + a + " encode -r " + theirPub + " -o ours.age plain"), 0) << stderr_;
        EXPECT_EQ(ReadAll(P("ours.age")).rfind("-----BEGIN", 0) == 0, armor);
        ASSERT_EQ(Sh(typage + " decrypt theirs.txt ours.age back"), 0) << stderr_;
        EXPECT_TRUE(ReadAll(P("back")) == plain);

        ASSERT_EQ(Sh(typage + " encrypt " + ourPub + " plain theirs.age" + (armor ? " armor" : "")), 0) << stderr_;
        EXPECT_EQ(ReadAll(P("theirs.age")).rfind("-----BEGIN", 0) == 0, armor);
        fs::remove(P("back"));
        ASSERT_EQ(Sh(Cli() + " decode -i ours.txt -o back theirs.age"), 0) << stderr_;
        EXPECT_TRUE(ReadAll(P("back")) == plain);
        fs::remove(P("back"));
        fs::remove(P("ours.age"));
        fs::remove(P("theirs.age"));
    }

    // The post-quantum samples of the broken folder, as typage reads them
    // (in one run): the good one opens, the others do not (another key's
    // among them).
    const fs::path broken = VEILBOX_AGE_BROKEN_DIR;
    std::istringstream manifest(ReadAll(broken / "MANIFEST"));
    std::string files, expected;
    int seen = 0;
    for (std::string row; std::getline(manifest, row);) {
        std::istringstream fields(row);
        std::string file, key, outcome;
        std::getline(fields, file, '\t');
        std::getline(fields, key, '\t');
        std::getline(fields, outcome, '\t');
        if (key != "pq") continue;
        ++seen;
        files += " " + Quote((broken / file).string());
        std::string hex;
        for (const unsigned char c : brokenfixture::Plain(500)) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
        expected += file + ": " + (outcome == "ok" ? "ok " + hex : std::string("refused")) + "\n";
    }
    ASSERT_EQ(Sh(typage + " opens " + Quote((broken / brokenfixture::IdentityFileOf("pq")).string()) + files +
                 " > opens.txt"),
              0)
        << stderr_;
    // Each answer beside its file's name, to compare line by line.
    std::istringstream answers(ReadAll(P("opens.txt")));
    std::istringstream names(expected);
    std::string got;
    for (std::string answer, line; std::getline(answers, answer) && std::getline(names, line);)
        got += line.substr(0, line.find(": ")) + ": " + answer + "\n";
    EXPECT_EQ(got, expected);
    EXPECT_GE(seen, 10);
}

// Damaged files: no output, the file kept, exit 1.
TEST_F(AgeInterop, CliDamagedFilesLeaveNothing)
{
    const fs::path broken = VEILBOX_AGE_BROKEN_DIR;
    fs::copy_file(broken / "identity.txt", P("id.txt"));
    for (const char* name : {"bad_hmac.age", "last_chunk_cut.age", "first_chunk_flipped.age", "trailing_bytes.age", "chunk_after_last.age",
                             "empty_last_chunk_after_full.age", "armor_no_end.age"}) {
        SCOPED_TRACE(name);
        if (!fs::exists(broken / name)) {
            ADD_FAILURE() << "missing sample";
            continue;
        }
        const std::string bytes = ReadAll(broken / name);
        WriteAll(P("f.age"), bytes);
        EXPECT_EQ(Sh(Cli() + " decode -i id.txt f.age"), 1) << stderr_;
        EXPECT_NE(stderr_.find("damaged"), std::string::npos) << stderr_;
        EXPECT_FALSE(fs::exists(P("f")));
        EXPECT_TRUE(ReadAll(P("f.age")) == bytes);
        std::size_t entries = 0;
        for (auto it = fs::directory_iterator(dir_); it != fs::directory_iterator(); ++it) ++entries;
        EXPECT_EQ(entries, 3u) << "id.txt, f.age and stderr.txt only";
    }
}

// Standard input and output, and a binary file refused on a terminal.
TEST_F(AgeInterop, CliStandardInputAndOutput)
{
    ASSERT_EQ(Sh("age-keygen -o k.txt && age-keygen -y k.txt > k.pub"), 0) << stderr_;
    const std::string plain = brokenfixture::Plain(200000);
    WriteAll(P("plain"), plain);
    ASSERT_EQ(Sh("cat plain | " + Cli() + " encode -R k.pub -o - - > s.age"), 0) << stderr_;
    ASSERT_EQ(Sh("age -d -i k.txt s.age > back"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("back")) == plain);
    ASSERT_EQ(Sh(Cli() + " decode -i k.txt -o - s.age > back2"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("back2")) == plain);
    EXPECT_TRUE(fs::exists(P("s.age"))) << "nothing is deleted when the output is standard output";
    ASSERT_EQ(Sh("cat s.age | " + Cli() + " decode -i k.txt -o back3 -"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("back3")) == plain);
    // A layered run cannot stream.
    EXPECT_EQ(Sh("cat plain | " + Cli("VEILBOX_PASSWORD1=abc VEILBOX_PASSWORD2=def") + " encode -o x.Crypto -"), 2);

    // To a terminal: binary refused and the input kept; armored shown.
    const std::string pub = ReadAll(P("k.pub")).substr(0, ReadAll(P("k.pub")).size() - 1);
    EXPECT_EQ(OnTerminal({VEILBOX_CLI_PATH, "encode", "-r", pub, "-o", "-", "plain"}, {}), 2) << terminal_;
    EXPECT_TRUE(ReadAll(P("plain")) == plain);
    WriteAll(P("small"), "hello");
    EXPECT_EQ(OnTerminal({VEILBOX_CLI_PATH, "encode", "-a", "-r", pub, "-o", "-", "small"}, {}), 0) << terminal_;
    EXPECT_NE(terminal_.find("-----BEGIN AGE ENCRYPTED FILE-----"), std::string::npos) << terminal_;
    EXPECT_TRUE(fs::exists(P("small")));
}

// The passphrase: the two parts appended, typed once at a "Passphrase:"
// prompt (twice to encode), and age opens it typing the whole.
TEST_F(AgeInterop, CliPassphraseThroughATerminal)
{
    const std::string plain = brokenfixture::Plain(70000);
    WriteAll(P("plain"), plain);
    ASSERT_EQ(Sh(Cli("VEILBOX_PASSWORD1='correct horse' VEILBOX_PASSWORD2=' battery'") + " encode --strong plain"), 0)
        << stderr_;
    EXPECT_EQ(OnTerminal({"age", "-d", "-o", "back", "plain.age"}, {{"passphrase", "correct horse battery\n"}}), 0)
        << terminal_;
    EXPECT_TRUE(ReadAll(P("back")) == plain);
    EXPECT_EQ(Sh(Cli("VEILBOX_PASSWORD1='correct horse'") + " decode plain.age"), 3) << stderr_;
    EXPECT_TRUE(fs::exists(P("plain.age")));
    // No passphrase source at all (no terminal here): exit 3, as a wrong one.
    EXPECT_EQ(Sh("setsid -w " + Cli() + " decode plain.age"), 3) << stderr_;
    EXPECT_NE(stderr_.find("no passphrase source"), std::string::npos) << stderr_;
    EXPECT_TRUE(fs::exists(P("plain.age")));

    // veilbox-cli's own prompt, on a terminal.
    ::setenv("VEILBOX_TEST_SCRYPT_WORK_FACTOR", "10", 1);
    const std::string pass = "tr\xc3\xa8s long passphrase";
    EXPECT_EQ(OnTerminal({VEILBOX_CLI_PATH, "encode", "--strong", "back"},
                         {{"Passphrase: ", pass + "\n"}, {"Passphrase again: ", pass + "\n"}}),
              0)
        << terminal_;
    ::unsetenv("VEILBOX_TEST_SCRYPT_WORK_FACTOR");
    EXPECT_EQ(terminal_.find("long"), std::string::npos) << "echoed";
    EXPECT_EQ(OnTerminal({"age", "-d", "-o", "back2", "back.age"}, {{"passphrase", pass + "\n"}}), 0) << terminal_;
    EXPECT_TRUE(ReadAll(P("back2")) == plain);
    // And an age passphrase file decoded at the prompt, asked once.
    EXPECT_EQ(OnTerminal({VEILBOX_CLI_PATH, "decode", "back.age"}, {{"Passphrase: ", pass + "\n"}}), 0)
        << terminal_;
    EXPECT_EQ(terminal_.find("again"), std::string::npos);
    EXPECT_TRUE(ReadAll(P("back")) == plain);
}

// upgrade: a layered file becomes an age file that age opens with the new
// passphrase typed at the prompt, or with the key given; the layered file is
// gone, and nothing else is left.
TEST_F(AgeInterop, CliUpgradeOpensWithAge)
{
    ASSERT_EQ(Sh("age-keygen -o k.txt && age-keygen -y k.txt > k.pub"), 0) << stderr_;
    const std::string plain = brokenfixture::Plain(150000);
    WriteAll(P("plain"), plain);
    const std::string pw = "VEILBOX_PASSWORD1=abc VEILBOX_PASSWORD2=d\xc3\xa9" "f";
    ASSERT_EQ(Sh(Cli(pw) + " encode plain"), 0) << stderr_;
    EXPECT_EQ(Sh(Cli("VEILBOX_PASSWORD1=abc VEILBOX_PASSWORD2=xyz") + " upgrade -i k.txt plain.Crypto"), 3) << stderr_;
    EXPECT_TRUE(fs::exists(P("plain.Crypto")));
    EXPECT_FALSE(fs::exists(P("plain.age")));

    ::setenv("VEILBOX_PASSWORD1", "abc", 1);
    ::setenv("VEILBOX_PASSWORD2", "d\xc3\xa9" "f", 1);
    ::setenv("VEILBOX_TEST_SCRYPT_WORK_FACTOR", "10", 1);
    const std::string pass = "a passphrase of its own";
    EXPECT_EQ(OnTerminal({VEILBOX_CLI_PATH, "upgrade", "plain.Crypto"},
                         {{"New passphrase: ", pass + "\n"}, {"New passphrase again: ", pass + "\n"}}),
              0)
        << terminal_;
    ::unsetenv("VEILBOX_PASSWORD1");
    ::unsetenv("VEILBOX_PASSWORD2");
    ::unsetenv("VEILBOX_TEST_SCRYPT_WORK_FACTOR");
    EXPECT_FALSE(fs::exists(P("plain.Crypto")));
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(dir_); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 4u) << "plain.age, k.txt, k.pub and stderr.txt only";
    EXPECT_EQ(OnTerminal({"age", "-d", "-o", "back", "plain.age"}, {{"passphrase", pass + "\n"}}), 0) << terminal_;
    EXPECT_TRUE(ReadAll(P("back")) == plain);

    // With the user's key instead.
    WriteAll(P("two"), plain);
    ASSERT_EQ(Sh(Cli(pw) + " encode two && " + Cli(pw) + " upgrade -i k.txt two.Crypto"), 0) << stderr_;
    EXPECT_FALSE(fs::exists(P("two.Crypto")));
    ASSERT_EQ(Sh("age -d -i k.txt -o two.back two.age"), 0) << stderr_;
    EXPECT_TRUE(ReadAll(P("two.back")) == plain);
}

}  // namespace

// Folder archives: round trips through our tar and the system's tar, hostile
// archives refused whole, and every failure leaving nothing behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/file.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "age/Io.h"
#include "engine/Run.h"
#include "engine/detail/FolderArchive.h"
#include "platform/UniqueFd.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using veilbox::Outcome;
using veilbox::folder::Hooks;
using veilbox::folder::Refusal;
using veilbox::folder::Result;

std::string Describe(const Result& r)
{
    return veilbox::folder::RefusalText(r.refusal) + " [" + r.file + "] " + r.cause.text;
}

platform::UniqueFd OpenDir(const fs::path& path)
{
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void SetTime(const fs::path& path, std::int64_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every entry below root, not followed: kind, permission bits, whole-second
// modification time and contents or link target.
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0);
        std::string text;
        if (S_ISDIR(st.st_mode)) text = "dir ";
        else if (S_ISLNK(st.st_mode)) text = "link " + fs::read_symlink(p).string() + " ";
        else text = "file " + testsupport::ReadAll(p) + " ";
        if (!S_ISLNK(st.st_mode)) text += std::to_string(st.st_mode & 07777) + " ";
        text += std::to_string(st.st_mtim.tv_sec);
        out[fs::relative(p, root).string()] = text;
    }
    return out;
}

std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

// The user a child becomes to be refused what only modes refuse (root may
// do anything they forbid).
constexpr uid_t kNobody = 65534;

// Runs work in a child as kNobody, with a soft limit of descriptors when
// fdLimit is not 0; the child's exit code (work's result), -1 when it did
// not end by itself.
int InChild(const std::function<int()>& work, bool nobody, rlim_t fdLimit = 0)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (nobody && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(98);
        struct rlimit limit {};
        if (fdLimit && (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || (limit.rlim_cur = fdLimit, false) ||
                        ::setrlimit(RLIMIT_NOFILE, &limit) != 0))
            ::_exit(99);
        ::_exit(work());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A tree with what a folder may hold: nested and empty folders, links inside,
// odd modes, names that are not ASCII or hold a line end, an empty file, a
// file of several reads and several age chunks, and a second name of a file.
void MakeTree(const fs::path& top)
{
    fs::create_directories(top / "a/b");
    fs::create_directories(top / "empty");
    testsupport::WriteAll(top / "a/b/deep.txt", "deep");
    fs::create_symlink("a/b/deep.txt", top / "link");
    fs::create_symlink("../link", top / "a/up");
    testsupport::WriteAll(top / "x751", "seven five one");
    ::chmod((top / "x751").c_str(), 0751);
    testsupport::WriteAll(top / "y600", "six hundred");
    ::chmod((top / "y600").c_str(), 0600);
    testsupport::WriteAll(top / "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", "accents");
    testsupport::WriteAll(top / "new\nline", "line end");
    testsupport::WriteAll(top / "zero", "");
    testsupport::WriteAll(top / "big", RandomBytes(300000, 7));
    // Whole read buffers: the read that finds its end finds nothing.
    testsupport::WriteAll(top / "blocks", RandomBytes(2 << 17, 8));
    ::chmod((top / "empty").c_str(), 0750);
    std::int64_t t = 1600000000;
    for (const char* name : {"a/b/deep.txt", "link", "a/up", "x751", "y600", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
                             "new\nline", "zero", "big", "blocks", "empty", "a/b", "a"})
        SetTime(top / name, t += 1000);
    SetTime(top, t + 1000);
}

class FolderArchiveTest : public testsupport::TempDirTest {
protected:
    std::string Lock(const std::string& dirName, Result* result = nullptr, const Hooks& hooks = {})
    {
        age::StringSink sink;
        const auto parent = OpenDir(Dir());
        const Result r = veilbox::folder::ArchiveFolder(parent.Get(), dirName, sink, hooks);
        if (result) *result = r;
        else EXPECT_EQ(r.outcome, Outcome::Done) << Describe(r);
        return sink.bytes;
    }
    Result Restore(const std::string& bytes, const fs::path& into, const Hooks& hooks = {},
                   const std::string& fallback = "fallback")
    {
        age::MemorySource source(bytes);
        const auto parent = OpenDir(into);
        return veilbox::folder::RestoreFolder(source, parent.Get(), fallback, hooks);
    }
};

// Our tar under the C locale and under a UTF-8 one: the same bytes, names in
// UTF-8 pax records; restored by us and by the system's tar alike.
TEST_F(FolderArchiveTest, RoundTripsThroughOurRestoreAndTar)
{
    MakeTree(Dir() / "Tree");
    ::link((Dir() / "Tree/y600").c_str(), (Dir() / "Tree/hard").c_str());
    const auto original = Snapshot(Dir() / "Tree");

    const std::string saved = ::setlocale(LC_ALL, nullptr);
    ASSERT_NE(::setlocale(LC_ALL, "C"), nullptr);
    const std::string underC = Lock("Tree");
    ASSERT_NE(::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string underUtf8 = Lock("Tree");
    ::setlocale(LC_ALL, saved.c_str());
    EXPECT_TRUE(underC == underUtf8);  // not printed: a whole archive
    EXPECT_NE(underC.find("path=Tree/\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n"), std::string::npos);
    EXPECT_EQ(underC.find("hdrcharset"), std::string::npos);

    fs::create_directory("ours");
    const Result r = Restore(underC, "ours");
    ASSERT_EQ(r.outcome, Outcome::Done) << Describe(r);
    EXPECT_EQ(r.published, "Tree");
    EXPECT_EQ(Snapshot("ours/Tree"), original);
    EXPECT_EQ(Names("ours"), std::vector<std::string>{"Tree"});
    // A file's second name is stored as a copy.
    EXPECT_EQ(fs::hard_link_count("ours/Tree/hard"), 1u);

    fs::create_directory("tar");
    testsupport::WriteAll("ours.tar", underC);
    ASSERT_EQ(std::system("tar -x -f ours.tar -C tar"), 0);
    EXPECT_EQ(Snapshot("tar/Tree"), original);
}

// Archives the system's tar wrote, with its long names and hard links.
TEST_F(FolderArchiveTest, RestoresWhatTarWrote)
{
    MakeTree(Dir() / "Tree");
    const std::string longName = std::string(120, 'n') + "/" + std::string(90, 'm');
    fs::create_directories(Dir() / "Tree" / std::string(120, 'n'));
    testsupport::WriteAll(Dir() / "Tree" / longName, "long");
    ::link((Dir() / "Tree/y600").c_str(), (Dir() / "Tree/hard").c_str());
    SetTime(Dir() / "Tree" / longName, 1600000000);
    SetTime(Dir() / "Tree" / std::string(120, 'n'), 1600000000);
    SetTime(Dir() / "Tree", 1600000000);
    const auto original = Snapshot(Dir() / "Tree");
    for (const char* format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        const std::string into = std::string("into-") + format;
        fs::create_directory(into);
        ASSERT_EQ(std::system(("tar --format=" + std::string(format) + " -c -f t.tar Tree").c_str()), 0);
        const Result r = Restore(testsupport::ReadAll("t.tar"), into);
        ASSERT_EQ(r.outcome, Outcome::Done) << Describe(r);
        EXPECT_EQ(Snapshot(fs::path(into) / "Tree"), original);
        EXPECT_EQ(fs::hard_link_count(fs::path(into) / "Tree/hard"), 2u);
    }
}

// Archives of anything but one top folder go into a folder named after the
// file; an existing name is never replaced or merged into, even an empty
// folder, which a plain rename would replace.
TEST_F(FolderArchiveTest, PublishesTheTopFolderOrTheFallbackAndNeverReplaces)
{
    fs::create_directories("src/One/in");
    testsupport::WriteAll("src/Two", "two");
    testsupport::WriteAll("src/Three", "three");
    ASSERT_EQ(std::system("tar -c -f two.tar -C src One Two && tar -c -f file.tar -C src Three && "
                          "tar -c -f one.tar -C src One"),
              0);
    struct Case {
        const char* archive;
        const char* existing;  // "" none, "dir/" an empty folder, else a file
        Outcome outcome;
        const char* published;
    } cases[] = {
        {"two.tar", "", Outcome::Done, "fallback"},
        {"file.tar", "", Outcome::Done, "fallback"},
        {"one.tar", "", Outcome::Done, "One"},
        {"one.tar", "One/", Outcome::FolderExists, ""},
        {"one.tar", "One", Outcome::FolderExists, ""},
        {"two.tar", "fallback/", Outcome::FolderExists, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.existing);
        const fs::path into = "case" + std::to_string(n++);
        fs::create_directory(into);
        const std::string existing = c.existing;
        if (!existing.empty() && existing.back() == '/') fs::create_directory(into / existing);
        else if (!existing.empty()) testsupport::WriteAll(into / existing, "mine");
        const Result r = Restore(testsupport::ReadAll(c.archive), into);
        EXPECT_EQ(r.outcome, c.outcome) << Describe(r);
        EXPECT_EQ(r.published, c.published);
        if (c.outcome != Outcome::Done) {
            // Only what was there, untouched.
            std::string name = existing;
            if (name.back() == '/') name.pop_back();
            EXPECT_EQ(Names(into), std::vector<std::string>{name});
            EXPECT_EQ(r.file, name);
            if (existing.back() == '/') {
                EXPECT_TRUE(fs::is_empty(into / name));
            } else {
                EXPECT_EQ(testsupport::ReadAll(into / name), "mine");
            }
        }
    }
    EXPECT_EQ(Names("case0/fallback"), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(testsupport::ReadAll("case1/fallback/Three"), "three");
    EXPECT_TRUE(fs::is_directory("case2/One/in"));
}

// A source that counts what was read from it.
class CountingSource : public age::Source {
public:
    explicit CountingSource(const std::string& bytes) : bytes_(bytes) {}
    age::Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override
    {
        got = std::min(size, bytes_.size() - pos_);
        std::memcpy(data, bytes_.data() + pos_, got);
        pos_ += got;
        return age::Status::Ok();
    }
    std::size_t Count() const { return pos_; }

private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

// A name that is taken is refused as soon as the entries tell that the
// result would take it, before a big payload is read: the top folder of the
// first entry when the fallback name is taken too (or is the same), the
// fallback name once a top entry is a file. When only the top folder's name
// is taken, the archive may still turn out to have several top entries, so
// it is read on; an archive that does is restored under the fallback name.
TEST_F(FolderArchiveTest, RefusesATakenNameBeforeReadingThePayload)
{
    fs::create_directories("src/Big");
    testsupport::WriteAll("src/Big/payload", std::string(4 << 20, 'p'));
    testsupport::WriteAll("src/Loose", "loose");
    ASSERT_EQ(std::system("tar -c -f one.tar -C src Big && tar -c -f file-first.tar -C src Loose Big && "
                          "tar -c -f folder-first.tar -C src Big Loose"),
              0);
    struct Case {
        const char* archive;
        const char* existing;
        const char* fallback;
        Outcome outcome;
        bool early;  // refused before the payload was read
    } cases[] = {
        {"one.tar", "Big", "Big", Outcome::FolderExists, true},
        {"one.tar", "Big", "fallback", Outcome::FolderExists, false},
        {"file-first.tar", "fallback", "fallback", Outcome::FolderExists, true},
        {"folder-first.tar", "Big", "fallback", Outcome::Done, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " with " + c.existing + ", fallback " + c.fallback);
        const fs::path into = "case" + std::to_string(n++);
        fs::create_directories(into / c.existing);
        const std::string bytes = testsupport::ReadAll(c.archive);
        CountingSource source(bytes);
        std::uint64_t reports = 0, lastDone = 0;
        Hooks hooks;
        hooks.progress = [&](std::uint64_t done) {
            ++reports;
            lastDone = done;
            return true;
        };
        const auto parent = OpenDir(into);
        const Result r = veilbox::folder::RestoreFolder(source, parent.Get(), c.fallback, hooks);
        EXPECT_EQ(r.outcome, c.outcome) << Describe(r);
        if (c.early) {
            EXPECT_EQ(r.file, c.existing);
            EXPECT_LT(source.Count(), 1u << 20);
            EXPECT_EQ(lastDone, 0u);
        } else {
            EXPECT_EQ(source.Count(), bytes.size());
            EXPECT_GE(lastDone, 4u << 20);
        }
        EXPECT_TRUE(fs::is_empty(into / c.existing));
        if (c.outcome == Outcome::Done) {
            EXPECT_EQ(r.published, "fallback");
            EXPECT_EQ(fs::file_size(into / "fallback/Big/payload"), 4u << 20);
        } else {
            EXPECT_EQ(Names(into), std::vector<std::string>{c.existing});
        }
    }
}

// Archives made by other tools to break out of the folder, or that repeat a
// name, each refused whole: nothing written beside the archive (no scratch
// folder either) and nothing outside. Each starts with good entries, so
// that something had been written before the bad one came.
TEST_F(FolderArchiveTest, RefusesHostileArchivesWhole)
{
    fs::create_directories("outside");
    testsupport::WriteAll("outside/secret", "secret");
    testsupport::WriteAll("secret", "working directory's");
    const std::string abs = (Dir() / "outside/abs").string();
    const std::string script = R"(
import io, sys, tarfile
def entry(t, name, kind=tarfile.REGTYPE, data=b"", link="", mode=0o644, major=0, minor=0):
    i = tarfile.TarInfo(name); i.type = kind; i.mode = mode; i.linkname = link
    i.devmajor, i.devminor = major, minor
    if kind == tarfile.REGTYPE: i.size = len(data)
    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
def make(name, *entries, top="Tree", mode=0o755):
    with tarfile.open(name + ".tar", "w", format=tarfile.PAX_FORMAT) as t:
        entry(t, top, tarfile.DIRTYPE, mode=mode)
        entry(t, top + "/ok", data=b"fine" * 5000)
        for e in entries: entry(t, *e)
R, D, L, H = tarfile.REGTYPE, tarfile.DIRTYPE, tarfile.SYMTYPE, tarfile.LNKTYPE
scratch = ".veilbox-partial-1-abcdef"
make("scratch-name", (scratch + "/precious.txt", R, b"precious"), top=scratch)
make("scratch-name-000", (scratch + "/sub", D, b"", "", 0), (scratch + "/sub/precious.txt", R, b"precious"),
     top=scratch, mode=0)
deep = "Tree" + "/d" * 1500
make("deep", *[("Tree" + "/d" * i, D) for i in range(1, 1501)], (deep + "/f", R, b"deep"), ("Tree/../evil", R, b"x"))
make("dotdot", ("Tree/../evil", R, b"x"))
make("leading", ("../evil", R, b"x"))
make("absolute", (sys.argv[1], R, b"x"))
make("link-out", ("Tree/l", L, b"", "../outside"))
make("link-abs", ("Tree/l", L, b"", "/etc"))
make("link-chain", ("Tree/x", D), ("Tree/x/s", L, b"", ".."), ("Tree/t", L, b"", "x/s/.."))
make("through-link", ("Tree/sub", D), ("Tree/l", L, b"", "sub"), ("Tree/l/f", R, b"x"))
make("through-file", ("Tree/f", R, b"x"), ("Tree/f/g", R, b"x"))
make("hard-out", ("Tree/h", H, b"", "../outside/secret"))
make("hard-abs", ("Tree/h", H, b"", "/etc/passwd"))
make("hard-cwd", ("Tree/h", H, b"", "secret"))
make("hard-symlink", ("Tree/l", L, b"", "ok"), ("Tree/h", H, b"", "Tree/l"))
make("char-device", ("Tree/null", tarfile.CHRTYPE, b"", "", 0o666, 1, 3))
make("block-device", ("Tree/disk", tarfile.BLKTYPE, b"", "", 0o666, 8, 0))
make("fifo", ("Tree/pipe", tarfile.FIFOTYPE))
make("repeat", ("Tree/a", R, b"1"), ("Tree/a", R, b"2"))
make("repeat-dot", ("Tree/a", R, b"1"), ("Tree/./a", R, b"2"))
make("repeat-slash", ("Tree/a", R, b"1"), ("Tree//a", R, b"2"))
make("repeat-folder", ("Tree/d", D), ("Tree/d", D))
make("file-then-folder", ("Tree/a", R, b"1"), ("Tree/a", D))
make("link-then-folder", ("Tree/a", L, b"", "ok"), ("Tree/a", D))
make("many", *[("Tree/f%d" % i, R, b"x") for i in range(8)])
make("dot", (".", R, b"x"))
make("dot-link", ("Tree/.", L, b"", "ok"))
make("empty-link", ("Tree/l", L, b"", ""))
make("empty-name", ("", R, b"x"))
make("setid", ("Tree/suid", R, b"x", "", 0o4755), ("Tree/sgid", D, b"", "", 0o2775))
good = open("setid.tar", "rb").read()
open("truncated.tar", "wb").write(good[:1500])
open("garbage.tar", "wb").write(b"\x17" * 4096)
)";
    testsupport::WriteAll("make.py", script);
    ASSERT_EQ(std::system(("python3 make.py '" + abs + "'").c_str()), 0);

    struct Case {
        const char* name;
        Refusal refusal;
        const char* file;
        bool nobody = false;  // restored by another user than root
        rlim_t fdLimit = 0;   // under this limit of descriptors
    } cases[] = {
        {"dotdot", Refusal::OutsideName, "Tree/../evil"},
        {"leading", Refusal::OutsideName, "../evil"},
        {"absolute", Refusal::OutsideName, nullptr},
        {"link-out", Refusal::LinkOutside, "Tree/l"},
        {"link-abs", Refusal::LinkOutside, "Tree/l"},
        {"link-chain", Refusal::LinkOutside, "Tree/t"},
        {"through-link", Refusal::ThroughLink, "Tree/l/f"},
        {"through-file", Refusal::ThroughLink, "Tree/f/g"},
        {"hard-out", Refusal::HardLinkOutside, "Tree/h"},
        {"hard-abs", Refusal::HardLinkOutside, "Tree/h"},
        {"hard-cwd", Refusal::HardLinkOutside, "Tree/h"},
        {"hard-symlink", Refusal::HardLinkOutside, "Tree/h"},
        {"char-device", Refusal::SpecialFile, "Tree/null"},
        {"block-device", Refusal::SpecialFile, "Tree/disk"},
        {"fifo", Refusal::SpecialFile, "Tree/pipe"},
        {"repeat", Refusal::Repeated, "Tree/a"},
        {"repeat-dot", Refusal::Repeated, "Tree/./a"},
        {"repeat-slash", Refusal::Repeated, "Tree//a"},
        {"repeat-folder", Refusal::Repeated, "Tree/d/"},
        {"file-then-folder", Refusal::Repeated, "Tree/a/"},
        {"link-then-folder", Refusal::Repeated, "Tree/a/"},
        {"many", Refusal::TooManyEntries, ""},
        {"dot", Refusal::NotAFolder, "."},
        {"dot-link", Refusal::NotAFolder, "Tree/."},
        {"empty-link", Refusal::EmptyLink, "Tree/l"},
        {"empty-name", Refusal::EmptyName, ""},
        {"truncated", Refusal::Unreadable, ""},
        {"garbage", Refusal::Unreadable, ""},
        // Named as our scratch folders are, which a later restore beside it
        // would take for one; with a mode its user cannot even read.
        {"scratch-name", Refusal::ScratchName, ".veilbox-partial-1-abcdef"},
        {"scratch-name-000", Refusal::ScratchName, ".veilbox-partial-1-abcdef", true},
        // Deeper than a descriptor for each level allows.
        {"deep", Refusal::OutsideName, "Tree/../evil", false, 1024},
    };
    ::chmod(Dir().c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nobody && ::geteuid() != 0) continue;  // root alone becomes another user
        const fs::path into = std::string("into-") + c.name;
        fs::create_directory(into);
        if (c.nobody) {
            ASSERT_EQ(::chown(into.c_str(), kNobody, kNobody), 0);
        }
        Hooks hooks;
        hooks.maxEntries = c.fdLimit ? hooks.maxEntries : 9;  // "many" has 10
        const std::string bytes = testsupport::ReadAll(std::string(c.name) + ".tar");
        const std::string file = c.file ? std::string(c.file) : abs;
        if (c.nobody || c.fdLimit) {
            const int refused = InChild([&] {
                const Result r = Restore(bytes, into, hooks);
                if (r.outcome == Outcome::ArchiveRefused && r.refusal == c.refusal && r.file == file) return 0;
                std::fprintf(stderr, "%s\n", Describe(r).c_str());
                return 1;
            }, c.nobody, c.fdLimit);
            EXPECT_EQ(refused, 0) << "the refusal and the entry it names";
        } else {
            const Result r = Restore(bytes, into, hooks);
            EXPECT_EQ(r.outcome, Outcome::ArchiveRefused) << Describe(r);
            EXPECT_EQ(r.refusal, c.refusal) << Describe(r);
            EXPECT_EQ(r.file, file);
        }
        EXPECT_TRUE(fs::is_empty(into)) << c.name;
        EXPECT_EQ(Names("outside"), std::vector<std::string>{"secret"});
        EXPECT_EQ(testsupport::ReadAll("outside/secret"), "secret");
        EXPECT_FALSE(fs::exists(Dir() / "evil"));
        EXPECT_FALSE(fs::exists("Tree"));
    }
    // Set-ID bits are dropped, not refused.
    fs::create_directory("into-setid");
    const Result r = Restore(testsupport::ReadAll("setid.tar"), "into-setid");
    ASSERT_EQ(r.outcome, Outcome::Done) << Describe(r);
    EXPECT_EQ(fs::status("into-setid/Tree/suid").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status("into-setid/Tree/sgid").permissions(), fs::perms(0775));
}

// Read-only folders restored by their owner, who is not root: moving a
// folder to another parent needs write permission on the folder itself, so
// modes come after the result took its name. From our lock and from tar.
TEST_F(FolderArchiveTest, RestoresReadOnlyFoldersAsTheirOwner)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
    ::chmod(Dir().c_str(), 0755);
    struct Case {
        const char* name;
        unsigned top, sub;  // the modes of Tree and Tree/sub
    } cases[] = {
        {"read-only", 0555, 0555},
        {"no access", 0000, 0000},
        {"only the top read-only", 0555, 0755},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = "src" + std::to_string(n);
        fs::create_directories(src / "Tree/sub");
        testsupport::WriteAll(src / "Tree/sub/photo", RandomBytes(70000, 5));
        testsupport::WriteAll(src / "Tree/note", "note");
        ::chmod((src / "Tree/note").c_str(), 0444);
        SetTime(src / "Tree/sub/photo", 1600000000);
        SetTime(src / "Tree/note", 1600001000);
        ::chmod((src / "Tree/sub").c_str(), c.sub);
        SetTime(src / "Tree/sub", 1600002000);
        ::chmod((src / "Tree").c_str(), c.top);
        SetTime(src / "Tree", 1600003000);
        const auto original = Snapshot(src / "Tree");
        const auto parent = OpenDir(src);
        age::StringSink ours;
        ASSERT_EQ(veilbox::folder::ArchiveFolder(parent.Get(), "Tree", ours).outcome, Outcome::Done);
        ASSERT_EQ(std::system(("tar -c -f " + src.string() + ".tar -C " + src.string() + " Tree").c_str()), 0);
        std::string theirs = testsupport::ReadAll(src.string() + ".tar");
        for (const std::string* bytes : {&ours.bytes, &theirs}) {
            const fs::path into = "into" + std::to_string(n++);
            fs::create_directory(into);
            ASSERT_EQ(::chown(into.c_str(), kNobody, kNobody), 0);
            const int restored = InChild([&] {
                const Result r = Restore(*bytes, into);
                if (r.ok() && r.published == "Tree") return 0;
                std::fprintf(stderr, "%s\n", Describe(r).c_str());
                return 1;
            }, true);
            EXPECT_EQ(restored, 0);
            EXPECT_EQ(Names(into), std::vector<std::string>{"Tree"});
            EXPECT_EQ(Snapshot(into / "Tree"), original);
        }
    }
}

// A source that fails after a number of bytes, as the age reader does on a
// damaged chunk or a missing end; or that cancels at that point.
class FailingSource : public age::Source {
public:
    FailingSource(const std::string& bytes, std::size_t failAt) : bytes_(bytes), failAt_(failAt) {}
    age::Status Read(std::uint8_t* data, std::size_t size, std::size_t& got) override
    {
        if (pos_ >= failAt_) return age::Fail(age::Code::Payload, "chunk failed");
        got = std::min({size, failAt_ - pos_, bytes_.size() - pos_});
        std::memcpy(data, bytes_.data() + pos_, got);
        pos_ += got;
        return age::Status::Ok();
    }

private:
    const std::string& bytes_;
    std::size_t failAt_;
    std::size_t pos_ = 0;
};

// Whole or nothing: a damaged payload midway or only at its very end (after
// the tar's own end), a cancel, and a file system that fills up.
TEST_F(FolderArchiveTest, LeavesNothingWhenARestoreFails)
{
    MakeTree(Dir() / "Tree");
    const std::string bytes = Lock("Tree");
    struct Case {
        const char* name;
        std::size_t failAt;
        bool cancel;
        Outcome outcome;
    } cases[] = {
        {"damaged midway", bytes.size() / 2, false, Outcome::Damaged},
        {"damaged at the end", bytes.size(), false, Outcome::Damaged},
        {"cancelled", bytes.size() + 1, true, Outcome::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path into = std::string("into-") + c.name;
        fs::create_directory(into);
        Hooks hooks;
        if (c.cancel) hooks.progress = [](std::uint64_t done) { return done < 200000; };
        FailingSource source(bytes, c.failAt);
        const auto parent = OpenDir(into);
        const Result r = veilbox::folder::RestoreFolder(source, parent.Get(), "fallback", hooks);
        EXPECT_EQ(r.outcome, c.outcome) << Describe(r);
        EXPECT_TRUE(fs::is_empty(into));
    }
}

TEST_F(FolderArchiveTest, LeavesNothingOnAFullFileSystem)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    fs::create_directories("src/Big");
    fs::create_directories("src/Many");
    testsupport::WriteAll("src/Big/large", RandomBytes(3u << 20, 3));
    for (int i = 0; i < 40; ++i) testsupport::WriteAll("src/Many/f" + std::to_string(i), "small");
    ASSERT_EQ(std::system("tar -c -f big.tar -C src Big && tar -c -f many.tar -C src Many"), 0);
    struct Case {
        const char* archive;
        const char* options;
        const char* file;
    } cases[] = {
        {"big.tar", "size=1m", "Big/large"},          // more than the free space: refused before writing
        {"many.tar", "size=1m,nr_inodes=24", nullptr}, // no inode left partway
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        fs::create_directories("mnt");
        if (::mount("tmpfs", "mnt", "tmpfs", 0, c.options) != 0) GTEST_SKIP() << "no mount: " << std::strerror(errno);
        struct statvfs fs {};
        ASSERT_EQ(::statvfs("mnt", &fs), 0);
        const Result r = Restore(testsupport::ReadAll(c.archive), "mnt");
        EXPECT_EQ(r.outcome, Outcome::IoFailed) << Describe(r);
        EXPECT_EQ(r.cause.error, ioerr::DiskFull);
        if (c.file) {
            EXPECT_EQ(r.file, c.file);
            // What it needs and what is free, not only that the disk is full:
            // free as the restore found it, after its scratch folder's own
            // pages.
            const std::uint64_t before = std::uint64_t{fs.f_bavail} * fs.f_frsize;
            std::uint64_t found = before + 1;
            for (std::uint64_t free = before; free + (64u << 10) >= before && found > before; free -= 4096)
                if (r.cause.text == veilbox::folder::NoRoomText(3u << 20, free)) found = free;
            EXPECT_LE(found, before) << r.cause.text;
        }
        EXPECT_TRUE(fs::is_empty("mnt"));
        ::umount("mnt");
    }
}

// A sparse file takes the blocks it holds, not the size it declares: one of
// 1 GiB holding a few bytes, as tar writes it, fits on 1 MiB.
TEST_F(FolderArchiveTest, JudgesASparseFileByTheBytesItHolds)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    fs::create_directories("src/Sparse");
    testsupport::WriteAll("src/Sparse/holes", "");
    fs::resize_file("src/Sparse/holes", std::uintmax_t{1} << 30);
    {
        const platform::UniqueFd fd(::open("src/Sparse/holes", O_WRONLY | O_CLOEXEC));
        ASSERT_EQ(::pwrite(fd.Get(), "data", 4, 600000), 4);
    }
    ASSERT_EQ(std::system("tar --format=posix --sparse -c -f sparse.tar -C src Sparse"), 0);
    fs::create_directories("mnt");
    if (::mount("tmpfs", "mnt", "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no mount: " << std::strerror(errno);
    struct Unmount {
        ~Unmount() { ::umount2("mnt", MNT_DETACH); }
    } unmount;
    const Result r = Restore(testsupport::ReadAll("sparse.tar"), "mnt");
    ASSERT_EQ(r.outcome, Outcome::Done) << Describe(r);
    EXPECT_EQ(fs::file_size("mnt/Sparse/holes"), std::uintmax_t{1} << 30);
    const platform::UniqueFd fd(::open("mnt/Sparse/holes", O_RDONLY | O_CLOEXEC));
    char data[6] = {};
    ASSERT_EQ(::pread(fd.Get(), data, 6, 599999), 6);
    EXPECT_EQ(std::string(data, 6), std::string("\0data\0", 6));
}

// Locking refuses what a folder archive does not hold, naming it.
TEST_F(FolderArchiveTest, RefusesOddEntriesWhenLocking)
{
    struct Case {
        const char* name;
        platform::EntryKind kind;
        bool rootOnly;
    } cases[] = {
        {"fifo", platform::EntryKind::Fifo, false},
        {"socket", platform::EntryKind::Socket, false},
        {"device", platform::EntryKind::Device, true},
        {"link-up", platform::EntryKind::SymbolicLink, false},
        {"link-abs", platform::EntryKind::SymbolicLink, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.rootOnly && ::geteuid() != 0) continue;
        const fs::path dir = Dir() / c.name / "sub";
        fs::create_directories(dir);
        testsupport::WriteAll(dir / "before", "x");
        const fs::path odd = dir / "odd";
        const std::string kind = c.name;
        if (kind == "fifo") {
            ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
        }
        if (kind == "device") {
            ASSERT_EQ(::mknod(odd.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        }
        if (kind == "link-up") fs::create_symlink("../..", odd);
        if (kind == "link-abs") fs::create_symlink("/etc", odd);
        platform::UniqueFd sock;
        if (kind == "socket") {
            sock.Reset(::socket(AF_UNIX, SOCK_STREAM, 0));
            struct sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            const std::string path = fs::relative(odd).string();
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            ASSERT_EQ(::bind(sock.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        }
        Result r;
        Lock(c.name, &r);
        EXPECT_EQ(r.outcome, Outcome::EntryUnsupported);
        EXPECT_EQ(r.file, std::string(c.name) + "/sub/odd");
        EXPECT_EQ(r.kind, c.kind);
    }
}

// A file that grows, shrinks or is written over while it is read stops the
// lock, naming it; the hook runs at a fixed point, after the contents were
// read and before the file is looked at again.
TEST_F(FolderArchiveTest, StopsWhenAFileChangesWhileRead)
{
    MakeTree(Dir() / "Tree");
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> changes = {
        {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
        {"shrunk", [](const fs::path& p) { fs::resize_file(p, 10); }},
        {"rewritten", [](const fs::path& p) { SetTime(p, 1700000000); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        Hooks hooks;
        hooks.afterFileRead = [&](const std::string& entry) {
            if (entry == "Tree/big") change(Dir() / entry);
        };
        Result r;
        Lock("Tree", &r, hooks);
        EXPECT_EQ(r.outcome, Outcome::EntryChanged);
        EXPECT_EQ(r.file, "Tree/big");
        testsupport::WriteAll(Dir() / "Tree/big", RandomBytes(300000, 7));
    }
}

// A lock stops when its output fails (a full device) or when it is cancelled.
TEST_F(FolderArchiveTest, StopsLockingWhenTheOutputFailsOrOnCancel)
{
    MakeTree(Dir() / "Tree");
    const platform::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.Valid());
    const std::atomic<bool> cancelled{true};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        age::FdSink fullSink(full.Get());
        age::StringSink memory;
        Hooks hooks;
        if (i == 1) hooks.progress = [](std::uint64_t done) { return done < 100000; };
        if (i == 2) hooks.cancel = &cancelled;
        const auto parent = OpenDir(Dir());
        const Result r = veilbox::folder::ArchiveFolder(parent.Get(), "Tree", i == 0 ? static_cast<age::Sink&>(fullSink)
                                                                                     : memory, hooks);
        EXPECT_EQ(r.outcome, i == 0 ? Outcome::IoFailed : Outcome::Cancelled) << Describe(r);
        if (i == 0) {
            EXPECT_EQ(fullSink.Error(), ENOSPC);
            EXPECT_FALSE(r.cause.text.empty());
        }
    }
}

// A killed restore's scratch folder is removed by a later run, whatever the
// modes inside it; one whose process lives, or that a process holds locked,
// is not. Nor is a folder of the user's that only bears such a name: one
// restored from an archive, or a copy of a real scratch folder.
TEST_F(FolderArchiveTest, RemovesScratchFoldersOfKilledRestores)
{
    MakeTree(Dir() / "src/Tree");
    const std::string bytes = Lock("src/Tree");
    // The scratch folder of a restore that died at its first report after
    // some bytes were written.
    auto killed = [&] {
        const auto before = Names(Dir());
        const int code = InChild([&] {
            Hooks hooks;
            hooks.progress = [](std::uint64_t done) {
                if (done > 100000) ::_exit(7);
                return true;
            };
            Restore(bytes, Dir(), hooks);
            return 0;
        }, false);
        EXPECT_EQ(code, 7);
        std::vector<std::string> added;
        for (const std::string& name : Names(Dir()))
            if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
        EXPECT_EQ(added.size(), 1u);
        return added.empty() ? std::string() : added[0];
    };
    const std::string dead = killed(), locked = killed();
    const std::string alive = std::string(platform::kPartialPrefix) + std::to_string(::getpid()) + "-cccccc";
    fs::rename(killed(), alive);
    const std::string copied = dead.substr(0, dead.size() - 6) + "copied";
    fs::copy(dead, copied, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ::chmod((fs::path(dead) / "root/Tree/a/b").c_str(), 0);  // as a restored folder's mode may be
    ::chmod((fs::path(dead) / "root/Tree").c_str(), 0500);
    const std::string restored = std::string(platform::kPartialPrefix) + "1-abcdef";
    fs::create_directory(restored);
    testsupport::WriteAll(fs::path(restored) / "precious.txt", "precious");
    SetTime(fs::path(restored) / "precious.txt", 1000000000);
    SetTime(restored, 1000000000);  // before the boot, its process gone
    const auto copiedBefore = Snapshot(copied);
    const auto holder = OpenDir(locked);
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    testsupport::WriteAll("mine", "kept");

    const auto parent = OpenDir(Dir());
    EXPECT_EQ(veilbox::folder::RemoveStaleScratchFolders(parent.Get()), 1);
    std::vector<std::string> expected = {alive, locked, copied, restored, "mine", "src"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Dir()), expected);
    EXPECT_EQ(testsupport::ReadAll(fs::path(restored) / "precious.txt"), "precious");
    EXPECT_EQ(Snapshot(copied), copiedBefore);
    // A restore under way is never taken for a killed one.
    Hooks hooks;
    int removed = 0;
    hooks.progress = [&](std::uint64_t) {
        removed += veilbox::folder::RemoveStaleScratchFolders(parent.Get());
        return true;
    };
    const Result r = Restore(bytes, Dir(), hooks);
    EXPECT_EQ(r.outcome, Outcome::Done) << Describe(r);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(fs::is_directory("Tree/a/b"));
}

// A scratch folder that cannot be removed (a file system mounted in it
// while the restore ran) is named, with the entry that stayed; the next
// restore's cleanup leaves it too while its process lives.
TEST_F(FolderArchiveTest, SaysWhatOfAFailedRestoreStays)
{
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    MakeTree(Dir() / "src/Tree");
    const std::string bytes = Lock("src/Tree");
    fs::create_directory("into");
    std::string mounted;
    Hooks hooks;
    hooks.progress = [&](std::uint64_t done) {
        if (done < 100000) return true;
        for (const std::string& name : Names("into")) {
            const fs::path where = fs::path("into") / name / "root/Tree";
            if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0) mounted = where;
        }
        return false;
    };
    const Result r = Restore(bytes, "into", hooks);
    ASSERT_FALSE(mounted.empty()) << std::strerror(errno);
    ::umount2(mounted.c_str(), MNT_DETACH);
    EXPECT_EQ(r.outcome, Outcome::Cancelled);
    const auto left = Names("into");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(r.leftover.file, left[0]);
    EXPECT_EQ(r.leftover.error, ioerr::SharingViolation) << r.leftover.text;
    EXPECT_EQ(r.leftover.text, "\"root/Tree\": a file system is mounted on it");
}

TEST_F(FolderArchiveTest, SaysWhyAnArchiveWasRefused)
{
    veilbox::RunResult r;
    r.action = veilbox::Action::Decode;
    r.outcome = Outcome::ArchiveRefused;
    r.input = "Tree.tar.age";
    r.file = "Tree/l";
    r.cause.text = veilbox::folder::RefusalText(Refusal::LinkOutside);
    EXPECT_EQ(veilbox::Describe(r),
              "The locked file \"Tree.tar.age\" holds \"Tree/l\", which is a symbolic link that leads out of the "
              "folder. Nothing was restored; the locked file was kept.");
    // Only when nothing stays.
    r.leftover.file = "out/.veilbox-partial-7-abcdef";
    r.leftover.text = "\"root/Tree/a\": File access denied";
    EXPECT_EQ(veilbox::Describe(r),
              "The locked file \"Tree.tar.age\" holds \"Tree/l\", which is a symbolic link that leads out of the "
              "folder. The folder was not restored. Part of the folder stays in the scratch folder "
              "\"out/.veilbox-partial-7-abcdef\", which could not be removed (\"root/Tree/a\": File access denied): "
              "delete it; the locked file was kept.");
    r.outcome = Outcome::Cancelled;
    r.output = "Tree";
    EXPECT_EQ(veilbox::Describe(r),
              "Cancelled. The input file \"Tree.tar.age\" was kept as it was, and \"Tree\" was not written. Part "
              "of the folder stays in the scratch folder \"out/.veilbox-partial-7-abcdef\", which could not be "
              "removed (\"root/Tree/a\": File access denied): delete it.");
}

}  // namespace

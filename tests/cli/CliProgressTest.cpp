// The progress bar's line on terminals of every width, and the bar itself
// on a pseudo-terminal with a clock the test moves: when it draws, what it
// erases, and that a resize (SIGWINCH) has the next report fit the new
// width.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <string>
#include <vector>

#include "cli/Progress.h"

using cli::DisplayWidth;
using cli::ElideMiddle;
using cli::ProgressLine;
using namespace std::chrono_literals;

namespace {

class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
    void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

using CliProgress = Utf8Locale;

TEST_F(CliProgress, LineFitsEveryWidthOnOneLine)
{
    const std::string longName = "reports/2026/quarterly-figures-for-the-board-final-version-3.pdf";
    const std::string wide = "\xe6\x96\x87\xe4\xbb\xb6\xe5\x90\x8d\xe5\xad\x97\xe5\xbe\x88\xe9\x95\xbf.txt";  // 6 wide characters
    for (const std::string& name : {std::string("big"), longName, wide, std::string()}) {
        for (int columns = 1; columns <= 120; ++columns) {
            SCOPED_TRACE(name + " in " + std::to_string(columns) + " columns");
            const std::string line = ProgressLine(name, 42, 100, columns);
            EXPECT_LE(DisplayWidth(line), columns - 1);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            if (columns >= 5) {
                EXPECT_NE(line.find("42%"), std::string::npos) << line;
            }
        }
    }
    // Wide enough: the whole name and a bar of 30.
    EXPECT_EQ(ProgressLine("big", 50, 100, 80), "big [###############               ]  50%");
    EXPECT_EQ(ProgressLine("big", 0, 0, 80), "big [##############################] 100%");
    // Narrower: the bar gives way first, then the name is cut in the
    // middle, keeping both ends.
    EXPECT_EQ(ProgressLine("big", 100, 100, 30), "big [##################] 100%");
    const std::string cut = ProgressLine(longName, 100, 100, 50);
    EXPECT_EQ(cut, "reports/2026/q...-version-3.pdf [##########] 100%");
    // Very narrow: the bar goes, then the name.
    EXPECT_EQ(ProgressLine(longName, 7, 100, 16), "repo...pdf   7%");
    EXPECT_EQ(ProgressLine(longName, 7, 100, 8), "  7%");
}

TEST_F(CliProgress, ElidingKeepsWholeCharacters)
{
    const std::string wide = "\xe6\x96\x87\xe4\xbb\xb6\xe5\x90\x8d\xe5\xad\x97\xe5\xbe\x88\xe9\x95\xbf.txt";
    EXPECT_EQ(DisplayWidth(wide), 16);
    const std::string cut = ElideMiddle(wide, 11);
    EXPECT_LE(DisplayWidth(cut), 11);
    EXPECT_EQ(cut, "\xe6\x96\x87\xe4\xbb\xb6" "....txt");
    EXPECT_EQ(ElideMiddle("short", 5), "short");
    EXPECT_EQ(ElideMiddle("abcdef", 5), "a...f");
}

// The slave side of a pseudo-terminal of a chosen width; the test reads
// what the bar draws from the master side.
class Terminal {
public:
    explicit Terminal(unsigned short columns)
    {
        struct winsize size {};
        size.ws_col = columns;
        size.ws_row = 24;
        ok_ = ::openpty(&master_, &slave_, nullptr, nullptr, &size) == 0;
        // Raw output: what the bar writes arrives as written.
        struct termios t {};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    ~Terminal()
    {
        ::close(master_);
        ::close(slave_);
    }
    bool Ok() const { return ok_; }
    int Slave() const { return slave_; }
    void Resize(unsigned short columns)
    {
        struct winsize size {};
        size.ws_col = columns;
        size.ws_row = 24;
        ::ioctl(master_, TIOCSWINSZ, &size);
    }
    std::string Take()
    {
        std::string seen;
        struct pollfd p = {master_, POLLIN, 0};
        while (::poll(&p, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    bool ok_ = false;
};

TEST_F(CliProgress, BarWaitsThrottlesAndRedrawsAtOnceAfterAResize)
{
    Terminal term(60);
    ASSERT_TRUE(term.Ok());
    cli::InstallResizeHandler();
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    const std::string name = "a-rather-long-file-name-that-will-not-fit-in-a-narrow-terminal.bin";
    {
        cli::ProgressBar bar(name, term.Slave(), [&] { return now; });
        bar.Update(0, 1000);
        now += 400ms;
        bar.Update(100, 1000);
        EXPECT_EQ(term.Take(), "") << "a bar within the first half second";

        now += 200ms;
        bar.Update(200, 1000);
        std::string seen = term.Take();
        ASSERT_EQ(seen.rfind("\r\033[K", 0), 0u) << seen;
        const std::string first = seen.substr(4);
        EXPECT_EQ(first, ProgressLine(name, 200, 1000, 60));
        EXPECT_LE(DisplayWidth(first), 59);

        now += 50ms;
        bar.Update(300, 1000);
        EXPECT_EQ(term.Take(), "") << "redrawn within a tenth of a second";

        // A resize is seen at the next report, at once.
        term.Resize(30);
        ::raise(SIGWINCH);
        now += 10ms;
        bar.Update(310, 1000);
        seen = term.Take();
        EXPECT_EQ(seen, "\r\033[K" + ProgressLine(name, 310, 1000, 30));
        EXPECT_LE(DisplayWidth(seen.substr(4)), 29);

        // The last report always draws.
        now += 10ms;
        bar.Update(1000, 1000);
        EXPECT_EQ(term.Take(), "\r\033[K" + ProgressLine(name, 1000, 1000, 30));
    }
    // Gone with the bar: its line is erased.
    EXPECT_EQ(term.Take(), "\r\033[K");
}

}  // namespace

// The progress bar: its line, fitted to the terminal's width, and the
// SIGWINCH handler that has it measured again.
#include "Progress.h"

#include "platform/Retry.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <utility>
#include <vector>

namespace cli {
namespace {

volatile sig_atomic_t gResizes = 0;

void OnResize(int) { gResizes = gResizes + 1; }

// One character of a text: its bytes and the columns it takes. A byte that
// is not text in the locale's encoding counts as one column, as a terminal
// shows it.
struct Glyph {
    std::size_t from;
    std::size_t size;
    int columns;
};

std::vector<Glyph> Glyphs(const std::string& text)
{
    std::vector<Glyph> glyphs;
    std::mbstate_t state{};
    std::size_t at = 0;
    while (at < text.size()) {
        wchar_t wide = 0;
        std::size_t n = std::mbrtowc(&wide, text.data() + at, text.size() - at, &state);
        int columns = 1;
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            state = std::mbstate_t{};
            n = 1;
        } else {
            if (n == 0) n = 1;
            const int w = ::wcwidth(wide);
            columns = w < 0 ? 1 : w;
        }
        glyphs.push_back({at, n, columns});
        at += n;
    }
    return glyphs;
}

constexpr int kBarMost = 30;
constexpr int kBarLeast = 10;
// A name is cut no shorter than this before the bar is left out.
constexpr int kNameLeast = 8;
// " [" + "] " around the bar and "100%" after it.
constexpr int kAroundBar = 8;
constexpr int kPercent = 4;

}  // namespace

int DisplayWidth(const std::string& text)
{
    int width = 0;
    for (const Glyph& g : Glyphs(text)) width += g.columns;
    return width;
}

std::string ElideMiddle(const std::string& text, int columns)
{
    const std::vector<Glyph> glyphs = Glyphs(text);
    int width = 0;
    for (const Glyph& g : glyphs) width += g.columns;
    if (width <= columns) return text;
    static const std::string kDots = "...";
    const int room = columns - static_cast<int>(kDots.size());
    std::string head;
    int used = 0;
    if (room < 2) {
        // No room for both ends: as much of the head as fits.
        for (const Glyph& g : glyphs) {
            if (used + g.columns > std::max(columns, 0)) break;
            head += text.substr(g.from, g.size);
            used += g.columns;
        }
        return head;
    }
    const int headRoom = (room + 1) / 2;
    const int tailRoom = room - headRoom;
    std::size_t first = 0;
    for (; first < glyphs.size() && used + glyphs[first].columns <= headRoom; ++first) used += glyphs[first].columns;
    head = text.substr(0, first < glyphs.size() ? glyphs[first].from : text.size());
    std::size_t last = glyphs.size();
    used = 0;
    while (last > first && used + glyphs[last - 1].columns <= tailRoom) used += glyphs[--last].columns;
    const std::string tail = last < glyphs.size() ? text.substr(glyphs[last].from) : std::string();
    return head + kDots + tail;
}

std::string ProgressLine(const std::string& name, std::uint64_t done, std::uint64_t total, int columns)
{
    const int room = columns - 1;
    if (room < kPercent) return std::string();
    const double part =
        total ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 1.0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100.0));

    const int nameWidth = DisplayWidth(name);
    const int nameLeast = std::min(nameWidth, kNameLeast);
    // The bar narrows first, then the name is cut, then the bar goes.
    int bar = std::min(kBarMost, room - kAroundBar - nameWidth);
    std::string shown = name;
    if (bar < kBarLeast) {
        bar = kBarLeast;
        const int nameRoom = room - kAroundBar - kBarLeast;
        if (nameRoom >= nameLeast)
            shown = ElideMiddle(name, nameRoom);
        else
            bar = 0;
    }
    if (bar == 0) {
        const int nameRoom = room - kPercent - 1;
        if (nameRoom < nameLeast || nameRoom < 1) return percent;
        return ElideMiddle(name, nameRoom) + " " + percent;
    }
    const int filled = static_cast<int>(part * bar);
    return shown + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(bar - filled), ' ') + "] " + percent;
}

void InstallResizeHandler()
{
    struct sigaction action {};
    action.sa_handler = OnResize;
    ::sigemptyset(&action.sa_mask);
    // The engine's file work goes on undisturbed; the bar looks at the
    // count at its next report.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &action, nullptr);
}

ProgressBar::ProgressBar(std::string name, int fd, Clock clock)
    : name_(std::move(name)), fd_(fd), clock_(std::move(clock)), start_(clock_()), columns_(Columns()),
      resizesSeen_(static_cast<unsigned>(gResizes))
{
}

int ProgressBar::Columns() const
{
    struct winsize size {};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

void ProgressBar::Write(const std::string& text) const
{
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = platform::RetryInterrupted([&] { return ::write(fd_, text.data() + at, text.size() - at); });
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void ProgressBar::Update(std::uint64_t done, std::uint64_t total)
{
    using std::chrono::milliseconds;
    const auto now = clock_();
    if (now - start_ < delay_) return;
    const auto resizes = static_cast<unsigned>(gResizes);
    const bool resized = resizes != resizesSeen_;
    if (resized) {
        resizesSeen_ = resizes;
        columns_ = Columns();
    }
    if (shown_ && !resized && now - lastDraw_ < milliseconds(100) && done != total) return;
    lastDraw_ = now;
    shown_ = true;
    // Erased first: after a resize the new line may be shorter.
    Write("\r\033[K" + ProgressLine(name_, done, total, columns_));
}

void ProgressBar::Clear()
{
    if (!shown_) return;
    Write("\r\033[K");
    shown_ = false;
}

}  // namespace cli

#pragma once
// The progress bar of veilbox-cli on a terminal: one line that fits the
// terminal's width, redrawn when the terminal is resized.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace cli {

// The columns a text in the locale's encoding takes on a terminal.
int DisplayWidth(const std::string& text);
// The text cut in the middle to at most columns ("head...tail"), whole
// characters only; unchanged when it fits.
std::string ElideMiddle(const std::string& text, int columns);
// The line drawn for a progress report on a terminal that is columns wide:
// "NAME [####      ]  42%", never wider than columns - 1 (the last column
// would make some terminals wrap). A long name is cut in the middle first,
// then the bar is narrowed, then left out.
std::string ProgressLine(const std::string& name, std::uint64_t done, std::uint64_t total, int columns);

// Installs the SIGWINCH handler that makes every bar measure its terminal
// again at its next report.
void InstallResizeHandler();

class ProgressBar {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on fd, a terminal; name is shown as given (escape it first).
    ProgressBar(std::string name, int fd, Clock clock = &std::chrono::steady_clock::now);
    ~ProgressBar() { Clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Files done in about half a second get no bar at all; after that the
    // bar is redrawn at most ten times a second, at once after a resize,
    // and always for the last report.
    void Update(std::uint64_t done, std::uint64_t total);
    // Erases the bar's line, if one is shown.
    void Clear();

private:
    int Columns() const;
    void Write(const std::string& text) const;

    std::string name_;
    int fd_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
    int columns_;
    unsigned resizesSeen_;
    bool shown_ = false;
};

}  // namespace cli

// The progress bar and progress lines of the tools.
#include "tools/common/Progress.h"

#include <algorithm>

#include "tools/common/Terminal.h"
#include "tools/common/Text.h"

namespace Vornet::Grabix::Tools {
namespace {

// Shows a transfer's progress as a redrawn bar or as separate lines. Update decides whether a
// display is due, Show records the time and item count and writes, and Render builds the text from
// the values alone. Finish skips the timing check and blocks later updates.
constexpr auto kBarInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 20;

}  // namespace

ProgressDisplay::Style ProgressDisplay::StyleFor(const OutputStream& out) {
    return IsInteractiveTerminal(out.Fd()) ? Style::Bar : Style::Lines;
}

ProgressDisplay::ProgressDisplay(OutputStream& out, Style style, Clock::time_point start, Clock::duration lineInterval,
                                 int columns)
    : out(out), style(style), start(start), lineInterval(lineInterval), columns(std::max(columns, 20)) {}

std::string ProgressDisplay::Render(const ProgressValues& values, Clock::duration elapsed, bool withBar) {
    std::string line;
    const bool knownTotal = values.bytesTotal > 0;
    // Capped at 1, so a transfer that outgrows its announced total stays at 100% and the bar's
    // padding never goes negative.
    const double fraction =
        knownTotal ? std::min(1.0, static_cast<double>(values.bytesDone) / static_cast<double>(values.bytesTotal))
                   : 0.0;
    if (withBar) {
        const int filled = knownTotal ? static_cast<int>(fraction * kBarWidth) : 0;
        // The inside is always 20 wide. At 45%, 9 "=" and one ">" leave 10 spaces; at 100%, 20 "="
        // leave no room for ">"; with an unknown total it is all spaces.
        line += "[" + std::string(filled, '=') + (filled < kBarWidth && knownTotal ? ">" : "") +
                std::string(kBarWidth - filled - (filled < kBarWidth && knownTotal ? 1 : 0), ' ') + "]  ";
    }
    if (knownTotal) line += std::to_string(static_cast<int>(fraction * 100)) + "%  ";
    line += FormatBytes(values.bytesDone);
    if (knownTotal) line += " / " + FormatBytes(values.bytesTotal);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds > 0 && values.bytesDone > 0) {
        const double rate = static_cast<double>(values.bytesDone) / seconds;
        line += "  " + FormatBytes(static_cast<std::uint64_t>(rate)) + "/s";
        if (knownTotal && values.bytesDone < values.bytesTotal) {
            // The checks above keep the rate above zero and the unsigned subtraction from
            // wrapping. With 10 MiB of 30 done in 2 s, the rate is 5 MiB/s and 4 s are left.
            line += "  " + FormatDuration(static_cast<double>(values.bytesTotal - values.bytesDone) / rate) + " left";
        }
    }
    if (values.itemsTotal > 0) {
        line += "  " + std::to_string(values.itemsDone) + "/" + std::to_string(values.itemsTotal);
    } else if (values.itemsDone > 0) {
        line += "  " + std::to_string(values.itemsDone);
    }
    if (!values.currentItem.empty()) line += "  " + EscapeText(values.currentItem);
    return line;
}

void ProgressDisplay::Show(const ProgressValues& values, Clock::time_point now) {
    lastShown = now;
    lastItems = values.itemsDone;
    std::string line = Render(values, now - start, style == Style::Bar);
    if (style == Style::Lines) {
        out.Write(line + "\n");
        return;
    }
    // Stay one column short of the edge: a full line wraps on some terminals.
    if (line.size() >= static_cast<std::size_t>(columns)) line.resize(static_cast<std::size_t>(columns) - 1);
    // The carriage return goes back to the line's start, and the escape sequence erases what a
    // longer previous line left behind.
    out.Write("\r" + line + "\x1b[K");
}

void ProgressDisplay::Update(const ProgressValues& values, Clock::time_point now) {
    if (finished) return;
    const bool newItem = values.itemsDone != lastItems;
    const Clock::duration interval = style == Style::Bar ? Clock::duration(kBarInterval) : lineInterval;
    // lastShown is empty before the first display, so the first Update always shows. A changed
    // item count skips the wait only for Lines; the bar keeps to its interval.
    if (lastShown && now - *lastShown < interval && !(style == Style::Lines && newItem)) return;
    Show(values, now);
}

void ProgressDisplay::Finish(const ProgressValues& values, Clock::time_point now) {
    if (finished) return;
    finished = true;
    Show(values, now);
    if (style == Style::Bar) out.Write("\n");
}

}  // namespace Vornet::Grabix::Tools

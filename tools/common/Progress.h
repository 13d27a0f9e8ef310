// Progress of a long transfer for people: a bar redrawn in place on a
// terminal, plain lines now and then otherwise (a log, a pipe).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/common/Output.h"

namespace Vornet::Grabix::Tools {

// Where a transfer stands. A total of 0 means unknown.
struct ProgressValues {
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::uint64_t itemsDone = 0;
    std::uint64_t itemsTotal = 0;
    // What is being worked on (a recording, a frame file); printed escaped.
    std::string currentItem;
};

// Shows the progress of one transfer on `out` (normally stderr, so that stdout
// stays the tool's data). Used by one thread; writes are checked, so Update and
// Finish throw WriteError.
class ProgressDisplay {
public:
    using Clock = std::chrono::steady_clock;

    enum class Style {
        Bar,    // one line redrawn in place, at most every 100 ms
        Lines,  // one line every `lineInterval`, and when a new item starts
    };

    // Bar when `out` is an interactive terminal, else Lines.
    static Style StyleFor(const OutputStream& out);

    // The transfer is taken to start at `start`.
    ProgressDisplay(OutputStream& out, Style style, Clock::time_point start = Clock::now(),
                    Clock::duration lineInterval = std::chrono::seconds(5), int columns = 80);

    // Shows `values` when it is time to.
    void Update(const ProgressValues& values, Clock::time_point now = Clock::now());
    // Shows `values` once more, whatever the time, and ends the bar's line.
    // Call once, at the end; Update after Finish does nothing.
    void Finish(const ProgressValues& values, Clock::time_point now = Clock::now());

    // One line without newline: "[====>   ]  45%  1.2 GiB / 2.7 GiB  35 MiB/s
    // 0:43 left  3/7  NAME" for Bar, the same without the bar for Lines; parts
    // that are unknown are left out. `elapsed` gives the average rate.
    static std::string Render(const ProgressValues& values, Clock::duration elapsed, bool withBar);

private:
    void Show(const ProgressValues& values, Clock::time_point now);

    OutputStream& out;
    const Style style;
    const Clock::time_point start;
    const Clock::duration lineInterval;
    const int columns;
    std::optional<Clock::time_point> lastShown;
    std::uint64_t lastItems = 0;
    bool finished = false;
};

}  // namespace Vornet::Grabix::Tools

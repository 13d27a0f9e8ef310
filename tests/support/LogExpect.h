// Comparison of captured log lines with the lines a test expects.
#pragma once

#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace Vornet {
namespace Grabix {
namespace Testing {

// What one log line must be: `text` exactly, or, when not `exact`, a line that
// starts with `text` and contains every one of `parts`.
struct ExpectedLine {
    google::LogSeverity severity;
    std::string text;
    bool exact = true;
    std::vector<std::string> parts;
};

inline ExpectedLine Info(std::string text) { return {google::GLOG_INFO, std::move(text), true, {}}; }
inline ExpectedLine Error(std::string text) { return {google::GLOG_ERROR, std::move(text), true, {}}; }
inline ExpectedLine ErrorWith(std::string start, std::vector<std::string> parts = {}) {
    return {google::GLOG_ERROR, std::move(start), false, std::move(parts)};
}

// True when `text` (severity aside) is what `expected` asks for.
bool TextMatches(const ExpectedLine& expected, const std::string& text);
// The text in the form a sink receives it: one trailing newline removed.
std::string AsLogged(const std::string& text);
// All lines, numbered, one per line, for failure messages.
std::string Describe(const std::vector<LogLine>& lines);
// Adds a test failure for every line of `actual` that differs from `expected`
// and for a difference in the number of lines.
void ExpectLines(const std::vector<LogLine>& actual, const std::vector<ExpectedLine>& expected);

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

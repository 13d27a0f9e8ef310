// Captured log lines compared with expected ones, as gtest failures.
#include "support/LogExpect.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

namespace Vornet {
namespace Grabix {
namespace Testing {

// Compares captured log lines with expected ones by position. ExpectLines reports a difference in
// the number of lines, then checks severity and text of each pair that both lists have, leaving
// the text to TextMatches. The two Describe overloads only word the failure messages, one for
// captured lines and one for an expected line.
bool TextMatches(const ExpectedLine& expected, const std::string& text) {
    if (expected.exact) return text == expected.text;
    if (text.compare(0, expected.text.size(), expected.text) != 0) return false;
    // The parts are searched in the whole line, in no set order, and may overlap the start or each
    // other; an empty list of parts matches.
    return std::all_of(expected.parts.begin(), expected.parts.end(),
                       [&text](const std::string& part) { return text.find(part) != std::string::npos; });
}

std::string AsLogged(const std::string& text) {
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    return text;
}

std::string Describe(const std::vector<LogLine>& lines) {
    std::ostringstream out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out << "  [" << i << "] " << google::GetLogSeverityName(lines[i].severity) << " \"" << lines[i].text << "\"\n";
    }
    return out.str();
}

namespace {

std::string Describe(const ExpectedLine& expected) {
    std::ostringstream out;
    out << google::GetLogSeverityName(expected.severity) << (expected.exact ? " exactly \"" : " starting with \"")
        << expected.text << "\"";
    for (const std::string& part : expected.parts) out << " containing \"" << part << "\"";
    return out.str();
}

}  // namespace

void ExpectLines(const std::vector<LogLine>& actual, const std::vector<ExpectedLine>& expected) {
    EXPECT_EQ(actual.size(), expected.size()) << "captured lines:\n" << Describe(actual);
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        EXPECT_TRUE(actual[i].severity == expected[i].severity && TextMatches(expected[i], actual[i].text))
            << "line " << i << ": expected " << Describe(expected[i]) << "\ncaptured lines:\n"
            << Describe(actual);
    }
}

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

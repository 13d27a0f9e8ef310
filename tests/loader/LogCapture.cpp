// The log sink of the loader tests and its comparison with expected lines.
#include "LogCapture.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

namespace LoaderTest {

// glog keeps the bare pointer until the destructor removes it, which is why the header deletes
// copying. From here on any thread may call send; the mutex and the list exist already, since
// members are built before this body runs.
LogCapture::LogCapture() { google::AddLogSink(this); }

// Runs before the members are destroyed, so the sink is unregistered while the mutex and the list
// that send uses still exist.
LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char* /*fullFilename*/, const char* /*baseFilename*/,
                      int /*line*/, const google::LogMessageTime& /*time*/, const char* message,
                      std::size_t messageLength) {
    std::lock_guard<std::mutex> lock(mutex);
    // The length decides where the text ends, not a null character, and the text is copied because
    // the buffer belongs to glog.
    lines.push_back({severity, std::string(message, messageLength)});
}

// Returns a copy taken under the lock, so a test can walk it while other threads go on logging.
std::vector<LoggedLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
}

bool TextMatches(const ExpectedLine& expected, const std::string& text) {
    if (expected.exact) return text == expected.text;
    // A text shorter than the start fails here too: "load" against "load failed" compares unequal.
    // An empty start lets every text through to the parts.
    if (text.compare(0, expected.text.size(), expected.text) != 0) return false;
    // Each part is looked for in the whole text, so parts may come in any order, overlap, or lie
    // within the start. With no parts the start alone decides.
    return std::all_of(expected.parts.begin(), expected.parts.end(),
                       [&text](const std::string& part) { return text.find(part) != std::string::npos; });
}

std::string AsLogged(const std::string& text) {
    // Takes off one newline at most: "a\n\n" becomes "a\n".
    if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
    return text;
}

std::string Describe(const std::vector<LoggedLine>& lines) {
    std::ostringstream out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out << "  [" << i << "] " << google::GetLogSeverityName(lines[i].severity) << " \"" << lines[i].text
            << "\"\n";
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

void ExpectLines(const std::vector<LoggedLine>& actual, const std::vector<ExpectedLine>& expected) {
    // EXPECT rather than ASSERT, so that the lines are still compared after a wrong count.
    EXPECT_EQ(actual.size(), expected.size()) << "captured lines:\n" << Describe(actual);
    // Keeps the loop inside both lists: with 3 captured and 5 expected lines, only 0 to 2 are
    // compared.
    const std::size_t common = std::min(actual.size(), expected.size());
    // Lines are paired by position, so one extra line near the start can make those after it fail
    // as well.
    for (std::size_t i = 0; i < common; ++i) {
        EXPECT_TRUE(actual[i].severity == expected[i].severity && TextMatches(expected[i], actual[i].text))
            << "line " << i << ": expected " << Describe(expected[i]) << "\ncaptured lines:\n"
            << Describe(actual);
    }
}

}  // namespace LoaderTest

// Captures glog messages with their severities, and compares them with the
// lines a test expects.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace LoaderTest {

struct LoggedLine {
    google::LogSeverity severity;
    // The message as glog hands it to sinks: without glog's prefix and without
    // one trailing newline.
    std::string text;
};

// A glog sink installed for the lifetime of the object. Keeps the messages of
// every thread, in the order glog delivered them.
class LogCapture : public google::LogSink {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() override;

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t messageLength) override;

    std::vector<LoggedLine> Lines() const;
    void Clear();

private:
    mutable std::mutex mutex;
    // Guarded by mutex.
    std::vector<LoggedLine> lines;
};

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
std::string Describe(const std::vector<LoggedLine>& lines);
// Adds a test failure for every line of `actual` that differs from `expected`
// and for a difference in the number of lines.
void ExpectLines(const std::vector<LoggedLine>& actual, const std::vector<ExpectedLine>& expected);

}  // namespace LoaderTest

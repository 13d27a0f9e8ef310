// The glog capture sink of the tests and the benchmark.
#include "support/LogCapture.h"

#include <sstream>
#include <string_view>

namespace Vornet {
namespace Grabix {
namespace Testing {

// Registration comes last, once the members exist, because messages can arrive from any logging
// thread as soon as the sink is added.
LogCapture::LogCapture(LogFilter filter) : filter(std::move(filter)) { google::AddLogSink(this); }

// With `keep` false, matches raise the count but store no text, so Lines, Contains and Dump find
// nothing.
LogFilter LogCapture::Counting(google::LogSeverity minimum, std::string holding) {
    return LogFilter{minimum, std::move(holding), false};
}

// glog holds only a raw pointer to the sink, so it is removed before the members are destroyed.
LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char* /*fullFilename*/, const char* /*baseFilename*/,
                      int /*line*/, const google::LogMessageTime& /*time*/, const char* message,
                      std::size_t messageLength) {
    if (severity < filter.minimum) return;
    // The length bounds the text; no terminating null is relied on.
    const std::string_view text(message, messageLength);
    if (!filter.holding.empty() && text.find(filter.holding) == std::string_view::npos) return;
    // Counting alone skips the mutex, which is why the count is atomic.
    if (!filter.keep) {
        count.fetch_add(1);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(LogLine{severity, std::string(text)});
    count.fetch_add(1);
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return lines;
}

// The severity must match exactly: an ERROR line does not satisfy a search for WARNING. An empty
// `text` matches any kept line of that severity.
bool LogCapture::Contains(google::LogSeverity severity, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const LogLine& line : lines) {
        if (line.severity == severity && line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string LogCapture::Dump() const {
    // Nothing may log while this is held: a message the filter keeps would re-enter send and lock
    // the same mutex.
    std::lock_guard<std::mutex> lock(mutex);
    std::ostringstream out;
    for (const LogLine& line : lines) {
        out << google::GetLogSeverityName(line.severity) << ": " << line.text << "\n";
    }
    return out.str();
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    lines.clear();
    count.store(0);
}

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

// The one glog capture sink of the tests (and of the benchmark): keeps or
// counts the lines Grabix logs, filtered by severity and text.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace Vornet {
namespace Grabix {
namespace Testing {

// One captured log message.
struct LogLine {
    google::LogSeverity severity;
    // The message as glog hands it to sinks: without glog's prefix and without
    // one trailing newline.
    std::string text;
};

// Which lines a LogCapture takes, and whether it keeps them.
struct LogFilter {
    // Lines below this severity are ignored.
    google::LogSeverity minimum = google::GLOG_INFO;
    // When not empty, only lines that contain it are taken.
    std::string holding;
    // When false, lines are only counted: nothing is allocated while a line is
    // taken, so the sink can run under allocation-failure injection.
    bool keep = true;
};

// A glog sink installed for the lifetime of the object. Takes the messages of
// every thread, in the order glog delivered them. Any thread may call its
// members; none fails except Lines, Contains and Dump (std::bad_alloc).
class LogCapture : public google::LogSink {
public:
    explicit LogCapture(LogFilter filter = {});
    // Counts the lines of at least `minimum` that contain `holding` (every
    // line when empty), keeping none.
    static LogFilter Counting(google::LogSeverity minimum = google::GLOG_INFO, std::string holding = {});
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() override;

    using google::LogSink::send;
    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t messageLength) override;

    // The lines taken so far (none in counting mode).
    std::vector<LogLine> Lines() const;
    // How many lines were taken, kept or not.
    long Count() const { return count.load(); }
    // True when some kept line of `severity` holds `text`.
    bool Contains(google::LogSeverity severity, const std::string& text) const;
    // Every kept line, one a row, for failure messages.
    std::string Dump() const;
    // Forgets the lines and the count.
    void Clear();

private:
    const LogFilter filter;
    std::atomic<long> count{0};
    mutable std::mutex mutex;
    // Guarded by mutex.
    std::vector<LogLine> lines;
};

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

// What the reliability test executables do as hosts: set up glog, capture the
// log lines Grabix writes, and point the plug-in loader at a scenario.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "Core/PluginLoader/PluginLoader.h"

namespace Vornet {
namespace Grabix {
namespace Testing {

// Initialises glog for a test executable: no log files, nothing on stderr
// below FATAL. Call once, from main.
void InitTestLogging(const char* argv0);

// The directory of the named scenario in the build tree.
std::string ScenarioDirectory(const std::string& scenario);

// One captured log message.
struct LogLine {
    google::LogSeverity severity;
    std::string text;
};

// Collects every log message written while it exists, from any thread.
class LogCapture : public google::LogSink {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture() override;

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t messageLength) override;

    std::vector<LogLine> Lines() const;
    // True when some line of `severity` holds `text`.
    bool Contains(google::LogSeverity severity, const std::string& text) const;
    // Every line, one a row, for failure messages.
    std::string Dump() const;

private:
    mutable std::mutex mutex;
    // Guarded by mutex.
    std::vector<LogLine> lines;
};

// Points the process-wide loader at a directory and clears every disabled
// name; restores the default directory on destruction.
class ScopedPluginDirectory {
public:
    explicit ScopedPluginDirectory(const std::string& directory);
    ScopedPluginDirectory(const ScopedPluginDirectory&) = delete;
    ScopedPluginDirectory& operator=(const ScopedPluginDirectory&) = delete;
    ~ScopedPluginDirectory();
};

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

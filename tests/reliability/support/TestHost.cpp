// Glog set-up, log capture and plug-in directory scoping of the reliability tests.
#include "support/TestHost.h"

#include <sstream>

namespace Vornet {
namespace Grabix {
namespace Testing {

// Prepares the process for a test and observes it: glog is kept off stderr below FATAL and out of
// files, while LogCapture receives messages as a registered sink and answers questions about them
// under its mutex. ScopedPluginDirectory switches the one shared plug-in loader, so two of them
// should not overlap: the first to be destroyed resets the directory for both.
void InitTestLogging(const char* argv0) {
    google::InitGoogleLogging(argv0);
    FLAGS_logtostderr = false;
    FLAGS_alsologtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    // An empty base name turns file logging off for each severity.
    for (google::LogSeverity severity = google::GLOG_INFO; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
}

std::string ScenarioDirectory(const std::string& scenario) { return std::string(REL_SCENARIO_DIR) + "/" + scenario; }

// Runs after the mutex and the list are constructed, which matters because another thread may call
// send as soon as the sink is added.
LogCapture::LogCapture() { google::AddLogSink(this); }

// Unregisters in the body, while the members still exist; they are destroyed after it.
LogCapture::~LogCapture() { google::RemoveLogSink(this); }

void LogCapture::send(google::LogSeverity severity, const char* /*fullFilename*/, const char* /*baseFilename*/,
                      int /*line*/, const google::LogMessageTime& /*time*/, const char* message,
                      std::size_t messageLength) {
    std::lock_guard<std::mutex> lock(mutex);
    // The text is built from pointer and length, as glog does not promise a terminating zero, and
    // copied because the buffer belongs to glog.
    lines.push_back(LogLine{severity, std::string(message, messageLength)});
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a copy, so the caller can walk it without the lock while messages keep arriving.
    return lines;
}

bool LogCapture::Contains(google::LogSeverity severity, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const LogLine& line : lines) {
        // The severity must match exactly: a text logged as ERROR is not found when asked for as
        // WARNING.
        if (line.severity == severity && line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string LogCapture::Dump() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::ostringstream out;
    for (const LogLine& line : lines) {
        out << google::GetLogSeverityName(line.severity) << ": " << line.text << "\n";
    }
    return out.str();
}

ScopedPluginDirectory::ScopedPluginDirectory(const std::string& directory) {
    Core::PluginLoader& loader = Core::PluginLoader::Instance();
    loader.SetPluginDirectory(directory);
    // The loader outlives a single test, so a name disabled earlier would stay so; just these
    // three are reset.
    for (const char* name : {"GrabixCommon", "GrabixCamcorder", "GrabixCamera"}) loader.SetDisabled(name, false);
}

// Disabled flags set in the meantime are not undone here; the next ScopedPluginDirectory clears
// them.
ScopedPluginDirectory::~ScopedPluginDirectory() { Core::PluginLoader::Instance().SetPluginDirectory(""); }

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

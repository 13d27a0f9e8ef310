// Why plug-ins failed to load, read from the loader's log lines while Create runs.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <glog/logging.h>

namespace Vornet::Grabix::Probe {

// Pairs the loader's "ErrorDescription: " lines with the " failed " attempt
// line that follows them. Only lines of the thread that loads the plug-ins are
// read: plug-ins may log from threads of their own at the same time. Add it
// with google::AddLogSink for the call to Create only.
class LoadReasonSink : public google::LogSink {
public:
    explicit LoadReasonSink(std::thread::id loaderThread) : loaderThread(loaderThread) {}

    void send(google::LogSeverity severity, const char* fullFilename, const char* baseFilename, int line,
              const google::LogMessageTime& time, const char* message, std::size_t length) override;

    // Why each plug-in failed, by name. Any thread.
    std::map<std::string, std::string> Reasons() const;

private:
    const std::thread::id loaderThread;
    mutable std::mutex mutex;
    std::string pending;                         // guarded by mutex
    std::map<std::string, std::string> reasons;  // guarded by mutex
};

}  // namespace Vornet::Grabix::Probe

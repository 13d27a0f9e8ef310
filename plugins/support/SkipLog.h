// Logs why devices are skipped, once per device and reason.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Collects the skipped devices of one enumeration and logs each one at INFO,
// unless the previous enumeration skipped it for the same reason, so that a
// device that stays unreadable is named once and not at every change.
// Not thread-safe: the source's enumeration lock guards it.
class SkipLog {
public:
    explicit SkipLog(std::string monitorName) : monitorName(std::move(monitorName)) {}

    // Starts an enumeration.
    void Begin() { current.clear(); }
    // Records that `device` (a path or name) was skipped because of `reason`.
    void Skip(const std::string& device, const std::string& reason);
    // Ends an enumeration: devices not skipped this time are forgotten.
    void End() { previous.swap(current); }

private:
    const std::string monitorName;
    std::map<std::string, std::string> previous;
    std::map<std::string, std::string> current;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

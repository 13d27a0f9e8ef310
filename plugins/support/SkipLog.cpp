// Logs why devices are skipped, once per device and reason.
#include "support/SkipLog.h"

#include <glog/logging.h>

namespace Vornet {
namespace Grabix {
namespace Plugins {

void SkipLog::Skip(const std::string& device, const std::string& reason) {
    const auto found = previous.find(device);
    if (found == previous.end() || found->second != reason) {
        LOG(INFO) << monitorName << " monitor: skipping " << device << ": " << reason;
    }
    current[device] = reason;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

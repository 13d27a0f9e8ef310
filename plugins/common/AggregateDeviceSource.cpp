// Merges the device lists of several monitors into one.
#include "common/AggregateDeviceSource.h"

#include <cerrno>
#include <cstdint>
#include <set>
#include <system_error>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <glog/logging.h>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// Turns the merged monitors' notifications into one wake-up and rebuilds the joint list on demand.
// Start subscribes one shared forwarder, whose callbacks signal `changed`; GetWatch exposes that
// wake-up, ConsumeChanges clears it, and Enumerate reads the lists anew.
std::string NameOf(IDeviceMonitor& monitor) {
    try {
        return monitor.GetImplementationName();
    } catch (...) {
        // NameOf runs inside catch blocks, where a second exception would end the loop over the
        // remaining monitors.
        return "(unnamed)";
    }
}

}  // namespace

AggregateDeviceSource::AggregateDeviceSource(std::vector<boost::intrusive_ptr<IDeviceMonitor>> monitors)
    : monitors(std::move(monitors)) {}

AggregateDeviceSource::~AggregateDeviceSource() {
    // The forwarder and `changed` are members, so a callback still running after this body would
    // use destroyed objects.
    for (const auto& monitor : monitors) monitor->UnsubscribeAndWait(&forwarder);
}

void AggregateDeviceSource::Start() {
    for (const auto& monitor : monitors) {
        try {
            monitor->Subscribe(&forwarder);
        } catch (...) {
            LOG(WARNING) << "Aggregate device monitor: monitor " << NameOf(*monitor)
                         << " cannot start, its changes will not be followed: "
                         << boost::current_exception_diagnostic_information();
        }
    }
}

Watch AggregateDeviceSource::GetWatch() const { return changed.GetWatch(); }

bool AggregateDeviceSource::ConsumeChanges(short /*revents*/) {
    // Clears before any list is read, so a later change signals again.
    changed.Clear();
    return true;
}

std::vector<DeviceInfo> AggregateDeviceSource::Enumerate(bool refresh) {
    std::vector<DeviceInfo> merged;
    std::set<std::string> ids;
    for (const auto& monitor : monitors) {
        std::vector<DeviceInfo> devices;
        try {
            // Filled apart from `merged`, so a throw leaves earlier monitors' entries intact.
            devices = monitor->GetDeviceList(refresh);
        } catch (...) {
            LOG(WARNING) << "Aggregate device monitor: skipping the devices of monitor " << NameOf(*monitor) << ": "
                         << boost::current_exception_diagnostic_information();
            continue;
        }
        for (DeviceInfo& device : devices) {
            // The set copies the id before the device is moved. Lists {a, b} and {b, c} give a, b,
            // c.
            if (ids.insert(device.id).second) merged.push_back(std::move(device));
        }
    }
    return merged;
}

void AggregateDeviceSource::Forwarder::OnDeviceArrived(IDeviceMonitor& /*monitor*/, const DeviceInfo& /*device*/) {
    changed.Signal();
}

void AggregateDeviceSource::Forwarder::OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo& device) {
    // The signal carries no device; a removal shows only as an absence in the next Enumerate.
    OnDeviceArrived(monitor, device);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

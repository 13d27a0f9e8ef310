// Merges the device lists of several monitors into one.
#include "common/AggregateDeviceSource.h"

#include <sys/eventfd.h>
#include <unistd.h>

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

std::string NameOf(IDeviceMonitor& monitor) {
    try {
        return monitor.GetImplementationName();
    } catch (...) {
        return "(unnamed)";
    }
}

}  // namespace

AggregateDeviceSource::AggregateDeviceSource(std::vector<boost::intrusive_ptr<IDeviceMonitor>> monitors)
    : changed(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), monitors(std::move(monitors)) {
    if (!changed.IsValid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

AggregateDeviceSource::~AggregateDeviceSource() {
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

pollfd AggregateDeviceSource::GetWatch() const { return pollfd{changed.Get(), POLLIN, 0}; }

bool AggregateDeviceSource::ConsumeChanges(short /*revents*/) {
    std::uint64_t count;
    while (::read(changed.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    return true;
}

std::vector<DeviceInfo> AggregateDeviceSource::Enumerate(bool refresh) {
    std::vector<DeviceInfo> merged;
    std::set<std::string> ids;
    for (const auto& monitor : monitors) {
        std::vector<DeviceInfo> devices;
        try {
            devices = monitor->GetDeviceList(refresh);
        } catch (...) {
            LOG(WARNING) << "Aggregate device monitor: skipping the devices of monitor " << NameOf(*monitor) << ": "
                         << boost::current_exception_diagnostic_information();
            continue;
        }
        for (DeviceInfo& device : devices) {
            if (ids.insert(device.id).second) merged.push_back(std::move(device));
        }
    }
    return merged;
}

void AggregateDeviceSource::Forwarder::OnDeviceArrived(IDeviceMonitor& /*monitor*/, const DeviceInfo& /*device*/) {
    const std::uint64_t one = 1;
    while (::write(changed.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void AggregateDeviceSource::Forwarder::OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo& device) {
    OnDeviceArrived(monitor, device);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

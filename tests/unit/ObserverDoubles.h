// Observers that record their calls, and a helper that raises one arrival
// notification through a monitor's observer list.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "TestDoubles.h"

namespace UnitTests {

// Appends its name and the device id to `log` on every call, then runs
// `onCall` when one is set.
class RecordingObserver : public IDeviceMonitorObserver {
public:
    RecordingObserver(std::string name, std::string& log) : name(std::move(name)), log(log) {}
    ~RecordingObserver() override = default;

    void OnDeviceArrived(IDeviceMonitor& monitor, const DeviceInfo& device) override {
        log += name + device.id;
        if (onCall) onCall(monitor, device);
    }
    void OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo& device) override {
        OnDeviceArrived(monitor, device);
    }

    std::string name;
    std::function<void(IDeviceMonitor&, const DeviceInfo&)> onCall;

private:
    std::string& log;
};

// Counts its calls; safe to call from several threads at once.
class CountingObserver : public IDeviceMonitorObserver {
public:
    ~CountingObserver() override = default;
    void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override { calls.fetch_add(1); }
    void OnDeviceRemoved(IDeviceMonitor&, const DeviceInfo&) override { calls.fetch_add(1); }

    std::atomic<int> calls{0};
};

// Tells every observer of `monitor` that the device `deviceId` arrived.
inline void NotifyArrival(IDeviceMonitor& monitor, const std::string& deviceId = "") {
    DeviceInfo device;
    device.id = deviceId;
    monitor.Notify([&](IDeviceMonitorObserver& observer) { observer.OnDeviceArrived(monitor, device); });
}

}  // namespace UnitTests

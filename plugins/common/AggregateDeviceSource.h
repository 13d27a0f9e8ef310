// Merges the device lists of several monitors into one.
#pragma once

#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"
#include "support/DeviceSource.h"
#include "support/Wakeup.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The source of the "Aggregate" monitor. It owns the monitors it merges and
// subscribes to them when the aggregate starts; their notifications only wake
// the aggregate's thread, which then reads their current lists, so the
// aggregate's observers are called on the aggregate's own thread. The merged
// list holds one entry per device id: the first monitor that lists an id
// gives its entry. A monitor whose list cannot be read is left out of that
// enumeration, with a log line.
class AggregateDeviceSource final : public DeviceSource {
public:
    // `monitors` must not hold null handles. Throws std::system_error when no
    // wake-up can be made.
    explicit AggregateDeviceSource(std::vector<boost::intrusive_ptr<IDeviceMonitor>> monitors);
    // Unsubscribes from every monitor, waiting for their running
    // notifications, then drops them.
    ~AggregateDeviceSource() override;

    // Subscribes to every monitor, which starts them; a monitor that cannot
    // start is logged and merged without notifications.
    void Start() override;
    Watch GetWatch() const override;
    bool ConsumeChanges(short revents) override;
    // Reads each monitor's list, re-enumerating them when `refresh` is true.
    std::vector<DeviceInfo> Enumerate(bool refresh) override;

private:
    // Wakes the aggregate's thread on any change of a merged monitor. Runs on
    // the merged monitors' threads; touches only `changed`.
    class Forwarder final : public IDeviceMonitorObserver {
    public:
        explicit Forwarder(const Wakeup& changed) : changed(changed) {}
        void OnDeviceArrived(IDeviceMonitor& monitor, const DeviceInfo& device) override;
        void OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo& device) override;

    private:
        const Wakeup& changed;
    };

    Wakeup changed;
    Forwarder forwarder{changed};
    const std::vector<boost::intrusive_ptr<IDeviceMonitor>> monitors;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

// --follow: device arrivals and removals handed from the monitors' threads to
// the main thread, which alone prints them, until a signal, the follow time or
// a reader that went away ends it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Mutex.h"
#include "tools/common/Output.h"
#include "tools/common/Signals.h"
#include "tools/common/Wait.h"
#include "tools/grabix-probe/Report.h"

namespace Vornet::Grabix::Probe {

enum class DeviceChange { Arrived, Removed };
// "arrived", "removed".
const char* ToText(DeviceChange change);

// `time` as UTC "YYYY-MM-DDTHH:MM:SS.mmmZ".
std::string TimeText(std::chrono::system_clock::time_point time);

// One device arrival or removal, as an observer saw it.
struct DeviceEvent {
    DeviceChange change = DeviceChange::Arrived;
    std::chrono::system_clock::time_point time;
    // The report of the monitor that notified; outlives the event.
    const MonitorReport* monitor = nullptr;
    DeviceInfo device;
};

// Events from the monitors' threads for the main thread. Push from any
// thread; Take and Event from the main thread.
class EventQueue {
public:
    // Throws std::system_error when the wake-up cannot be made.
    EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;
    ~EventQueue();

    void Push(DeviceEvent event);
    // The events queued so far, without waiting.
    std::deque<DeviceEvent> Take();
    // Raised while events may be queued; Take lowers it.
    const Tools::WakeEvent& Event() const { return pending; }

private:
    Tools::WakeEvent pending;
    Mutex mutex;
    std::deque<DeviceEvent> events GRABIX_GUARDED_BY(mutex);
};

// The observers subscribed with --follow. Ends every subscription, waiting
// for notifications in flight, before the observers are destroyed. Main thread.
class Subscriptions {
public:
    Subscriptions();
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;
    ~Subscriptions();

    // Subscribes an observer that pushes `monitor`'s notifications to `queue`;
    // both must outlive this object. `monitor.monitor` must be set.
    void Add(EventQueue& queue, const MonitorReport& monitor);
    // Unsubscribes every observer and waits for their notifications in flight.
    void Clear();

private:
    class Observer;
    struct Entry {
        boost::intrusive_ptr<IDeviceMonitor> monitor;
        std::unique_ptr<Observer> observer;
    };
    std::vector<Entry> entries;
};

// Passes queued events to `print` as they come until `stop` was requested or
// `deadline` (none: no limit) passed. Throws Tools::WriteError (from `print`,
// or when `out`'s reader went away, which is found without an event to write).
// Main thread.
void FollowEvents(EventQueue& queue, const Tools::StopSignals& stop, const Tools::OutputStream& out,
                  std::optional<std::chrono::steady_clock::time_point> deadline,
                  const std::function<void(const DeviceEvent&)>& print);

}  // namespace Vornet::Grabix::Probe

// The follow queue, the observers that fill it and the wait loop that empties it.
#include "tools/grabix-probe/Follow.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <utility>

namespace Vornet::Grabix::Probe {

// Hands device notifications from the monitors' threads to one printing loop. An observer turns a
// notification into a DeviceEvent and pushes it to the EventQueue, which stores it under its mutex
// and raises its wake-up; FollowEvents takes the whole queue, prints it and sleeps until that
// wake-up, the stop signal or the deadline. Subscriptions owns the observers, which hold plain
// references to the queue and the reports, so it must be cleared before either goes away.
const char* ToText(DeviceChange change) { return change == DeviceChange::Arrived ? "arrived" : "removed"; }

// The fraction is the remainder of the whole milliseconds since the epoch, padded to three digits:
// 1007 ms gives "1970-01-01T00:00:01.007Z".
std::string TimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::ostringstream out;
    out << text << "." << std::setw(3) << std::setfill('0') << millis << "Z";
    return out.str();
}

EventQueue::EventQueue() = default;

EventQueue::~EventQueue() = default;

void EventQueue::Push(DeviceEvent event) {
    {
        MutexLock lock(mutex);
        events.push_back(std::move(event));
    }
    // Raised after the lock is released, so the woken thread finds the event stored and the mutex
    // free.
    pending.Raise();
}

std::deque<DeviceEvent> EventQueue::Take() {
    // Lower the flag first: an event pushed after this raises it again.
    pending.Lower();
    // An event pushed between the lowering and this lock is taken now while the flag stays up; the
    // next Take then returns an empty deque, which callers must accept.
    MutexLock lock(mutex);
    return std::exchange(events, {});
}

// Runs on the notifying thread and only queues. The event keeps the address of the report, so the
// report must not move while events are pending, for example in a vector that grows.
class Subscriptions::Observer : public IDeviceMonitorObserver {
public:
    Observer(EventQueue& queue, const MonitorReport& monitor) : queue(queue), monitor(monitor) {}
    ~Observer() override = default;

    void OnDeviceArrived(IDeviceMonitor& /*source*/, const DeviceInfo& device) override {
        queue.Push({DeviceChange::Arrived, std::chrono::system_clock::now(), &monitor, device});
    }
    void OnDeviceRemoved(IDeviceMonitor& /*source*/, const DeviceInfo& device) override {
        queue.Push({DeviceChange::Removed, std::chrono::system_clock::now(), &monitor, device});
    }

private:
    EventQueue& queue;
    const MonitorReport& monitor;
};

Subscriptions::Subscriptions() = default;

Subscriptions::~Subscriptions() { Clear(); }

void Subscriptions::Add(EventQueue& queue, const MonitorReport& monitor) {
    // The entry owns the observer before the monitor gets its pointer, and the unique_ptr keeps
    // that address fixed when the vector reallocates.
    entries.push_back({monitor.monitor, std::make_unique<Observer>(queue, monitor)});
    monitor.monitor->Subscribe(entries.back().observer.get());
}

void Subscriptions::Clear() {
    // Every observer is unsubscribed before the first is destroyed. A second call, such as the
    // destructor's, finds no entries and does nothing.
    for (Entry& entry : entries) entry.monitor->UnsubscribeAndWait(entry.observer.get());
    entries.clear();
}

void FollowEvents(EventQueue& queue, const Tools::StopSignals& stop, const Tools::OutputStream& out,
                  std::optional<std::chrono::steady_clock::time_point> deadline,
                  const std::function<void(const DeviceEvent&)>& print) {
    for (;;) {
        // Draining comes before the checks below, so events already queued are still printed when
        // a stop was requested or the deadline has passed.
        for (const DeviceEvent& event : queue.Take()) print(event);
        if (stop.Requested()) return;
        if (out.ReaderGone()) throw Tools::WriteError("cannot write to " + out.Name() + ": the reader went away");
        int timeoutMs = -1;
        if (deadline) {
            const auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            // Rounded up, so the loop does not wake just before the deadline.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            // Capped at one hour to fit an int: 30 days would be 2592000000 ms, above its limit. A
            // wait cut short by the cap just goes round the loop again.
            timeoutMs = static_cast<int>(std::min<decltype(ms)>(ms, 60 * 60 * 1000));
        }
        Tools::WaitForEvents({&queue.Event(), &stop.Event()}, &out, timeoutMs);
    }
}

}  // namespace Vornet::Grabix::Probe

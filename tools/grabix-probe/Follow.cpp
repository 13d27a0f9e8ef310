// The follow queue, the observers that fill it and the poll loop that empties it.
#include "tools/grabix-probe/Follow.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <system_error>
#include <utility>

namespace Vornet::Grabix::Probe {

const char* ToText(DeviceChange change) { return change == DeviceChange::Arrived ? "arrived" : "removed"; }

std::string TimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::ostringstream out;
    out << text << "." << std::setw(3) << std::setfill('0') << millis << "Z";
    return out.str();
}

EventQueue::EventQueue() {
    eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd for the device events");
}

EventQueue::~EventQueue() { ::close(eventFd); }

void EventQueue::Push(DeviceEvent event) {
    {
        MutexLock lock(mutex);
        events.push_back(std::move(event));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

std::deque<DeviceEvent> EventQueue::Take() {
    // Reset the descriptor first: an event pushed after this stays signalled.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(eventFd, &count, sizeof count);
    MutexLock lock(mutex);
    return std::exchange(events, {});
}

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
    entries.push_back({monitor.monitor, std::make_unique<Observer>(queue, monitor)});
    monitor.monitor->Subscribe(entries.back().observer.get());
}

void Subscriptions::Clear() {
    for (Entry& entry : entries) entry.monitor->UnsubscribeAndWait(entry.observer.get());
    entries.clear();
}

void FollowEvents(EventQueue& queue, const Tools::StopSignals& stop, const Tools::OutputStream& out,
                  std::optional<std::chrono::steady_clock::time_point> deadline,
                  const std::function<void(const DeviceEvent&)>& print) {
    for (;;) {
        for (const DeviceEvent& event : queue.Take()) print(event);
        if (stop.Requested()) return;
        if (out.ReaderGone()) throw Tools::WriteError("cannot write to " + out.Name() + ": the reader went away");
        int timeoutMs = -1;
        if (deadline) {
            const auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            // Rounded up, so the loop does not wake just before the deadline.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeoutMs = static_cast<int>(std::min<decltype(ms)>(ms, 60 * 60 * 1000));
        }
        // stdout with no events asked for: woken only when its reader goes.
        pollfd ready[] = {{queue.Fd(), POLLIN, 0}, {stop.Fd(), POLLIN, 0}, {out.Fd(), 0, 0}};
        if (::poll(ready, std::size(ready), timeoutMs) < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "poll while following device changes");
        }
    }
}

}  // namespace Vornet::Grabix::Probe

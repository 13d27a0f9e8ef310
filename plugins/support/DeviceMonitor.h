// The device monitor of Grabix's own plug-ins: a device list kept up to date by
// one background thread that announces arrivals and removals.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"
#include "support/DeviceSource.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// A monitor over one DeviceSource.
//
// Thread: the monitor's thread starts on the first Subscribe of a non-null
// observer or the first GetDeviceList, whichever comes first. It waits for the
// source's watch, re-enumerates, compares the new list with the one it
// announced last (by id; a device whose details changed counts as removed and
// arrived again) and then, on the monitor's thread:
//   1. calls OnDeviceRemoved for each device gone, in the old list's order,
//   2. calls OnDeviceArrived for each new device, in the new list's order,
//   3. calls the listener's OnDeviceListChanged(implementation name), if the
//      monitor was given a listener.
// Observers run while the monitor holds none of its own locks and not the
// observer list's entry lock, so they may Subscribe, Unsubscribe, call
// GetDeviceList and drop handles (the last one included) from inside a
// notification; notifications of one monitor never overlap. An observer that
// throws is logged and the walk of that notification ends.
//
// The devices present when the thread starts are its baseline: they are not
// announced, read them with GetDeviceList(false).
//
// Lifetime: the thread holds a reference only while it notifies. Dropping the
// last handle stops the thread; from any other thread the drop joins it, on
// the monitor's own thread (inside a notification) the thread is detached and
// ends right after the notification without touching the monitor again. A
// handle dropped on another thread while a notification runs therefore does
// not wait for it: the notification ends first and the monitor is deleted on
// its own thread. To destroy an observer, unsubscribe it with
// UnsubscribeAndWait first; dropping the handle is not enough.
//
// fork(): a child process inherits a started monitor without its thread. There
// the monitor may only be dropped (which then touches neither the thread nor
// the shared state); GetDeviceList and Subscribe raise CaptureException.
// Create a new monitor in the child instead.
class DeviceMonitor final : public IDeviceMonitor {
public:
    // Makes a monitor holding one reference. `source` must not be null;
    // `listener` may be. Starts no thread. Throws std::bad_alloc or
    // std::system_error (no event descriptor).
    static boost::intrusive_ptr<IDeviceMonitor> Create(std::string implementationName,
                                                       std::unique_ptr<DeviceSource> source,
                                                       boost::intrusive_ptr<IDeviceListener> listener);

    // `refresh` true enumerates now on the calling thread, stores the result
    // as the current view, hands it to the monitor's thread, which compares
    // it with what it announced last and announces the differences without
    // enumerating again, and returns it; false returns the current view. Starts the
    // monitor. Throws what the source's Start or Enumerate throw (for example
    // CaptureException when it cannot work at all) and std::system_error when
    // the thread cannot start. Any thread, also from inside a notification.
    std::vector<DeviceInfo> GetDeviceList(bool refresh) override;

    // The name given to Create. Any thread; never fails but for std::bad_alloc.
    std::string GetImplementationName() override;

    // Subscribes `observer` and starts the monitor. When the start fails the
    // observer is unsubscribed again and the error propagates (as for
    // GetDeviceList). Any thread, also from inside a notification.
    void Subscribe(IDeviceMonitorObserver* observer) override;

    unsigned int AddRef() const override;
    unsigned int GetRefCount() const override;
    // Deletes the monitor when the count reaches 0 (see Lifetime above).
    unsigned int Release() const override;

    // The number of monitor threads of this module that are still running,
    // detached ones included. Any thread.
    static std::size_t RunningThreadCount();

private:
    struct State;

    DeviceMonitor(std::string implementationName, std::shared_ptr<State> state,
                  boost::intrusive_ptr<IDeviceListener> listener);
    ~DeviceMonitor() override;

    void EnsureStarted();
    static void Run(std::shared_ptr<State> state, DeviceMonitor* monitor);
    static void Publish(State& state, DeviceMonitor* monitor, std::vector<DeviceInfo> devices);
    void Announce(const std::vector<DeviceInfo>& removed, const std::vector<DeviceInfo>& arrived);

    const std::string implementationName;
    const std::shared_ptr<State> state;
    const boost::intrusive_ptr<IDeviceListener> listener;
    // Set once under State::startMutex; joined or detached by the destructor,
    // or, in a child process made by fork(), left alone (see Lifetime).
    std::unique_ptr<std::thread> worker;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

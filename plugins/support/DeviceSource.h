// What a device monitor asks of the code that knows one kind of device.
#pragma once

#include <vector>

#include "interfaces/DeviceInfo.h"
#include "support/Wakeup.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The platform side of a DeviceMonitor: enumerates the devices present now and
// offers a descriptor that becomes ready when they may have changed. A source
// is owned by its monitor's shared state and may outlive the monitor object by
// the time its thread needs to finish; it never refers back to the monitor.
//
// Threads: the monitor serialises Start and Enumerate (they may run on the
// thread that first uses the monitor, on callers of GetDeviceList(true) and on
// the monitor's thread, never two at once). GetWatch and ConsumeChanges run on
// the monitor's thread only. The destructor runs on whichever thread drops the
// last reference to the shared state, never while another operation runs.
class DeviceSource {
public:
    DeviceSource() = default;
    DeviceSource(const DeviceSource&) = delete;
    DeviceSource& operator=(const DeviceSource&) = delete;
    virtual ~DeviceSource() = default;

    // Runs once, just before the first enumeration, when the monitor starts.
    // Throws when the source cannot work at all; the monitor then stays
    // unstarted and the next use tries again.
    virtual void Start() {}

    // Runs on the monitor's thread when it starts, before GetWatch, and when
    // it ends: for what the thread must own (Windows: its message-only
    // window). Errors are logged by the source; the thread goes on.
    virtual void OnThreadStart() {}
    virtual void OnThreadEnd() {}

    // What signals a possible change: a descriptor and poll events on Linux,
    // a waitable HANDLE on Windows (see support/Wakeup.h).
    virtual Watch GetWatch() const = 0;

    // Consumes what made the watch ready (`revents` as the wait reported it;
    // on Windows kWatchSignalled and kMessagesDispatched).
    // Returns true when the device list may have changed. Must not block.
    virtual bool ConsumeChanges(short revents) = 0;

    // The devices present now, in a stable order, one entry per id. A device
    // that cannot be read is skipped with a log line; throws only when nothing
    // at all can be read. `refresh` is true when a caller asked for a fresh
    // list (GetDeviceList(true)) and false when the monitor's thread reacts to
    // a change.
    virtual std::vector<DeviceInfo> Enumerate(bool refresh) = 0;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

// The device monitor interface: a device list and an observer list.
#pragma once

#include <string>
#include <vector>

#include "Core/EventHandlerList.h"
#include "Core/SyncExecutePolicy.h"
#include "foundation/IRefCountable.h"
#include "interfaces/DeviceInfo.h"
#include "interfaces/IDeviceMonitorObserver.h"

namespace Vornet {
namespace Grabix {

using DeviceObserverList = Core::EventHandlerList<IDeviceMonitorObserver, Core::SyncExecutePolicy>;

// Watches the capture devices of one kind as one implementation sees them.
// Subscribe and Unsubscribe come from the observer list; a concrete monitor
// implements the counting operations and the two below. The order of bases and
// of virtual operations is part of the binary contract.
class GRABIX_INTERFACES_API IDeviceMonitor : public virtual IRefCountable, public DeviceObserverList {
public:
    IDeviceMonitor() = default;

    // The devices the monitor knows. `refresh` true re-enumerates now; false
    // returns the monitor's current view. Threads: any.
    virtual std::vector<DeviceInfo> GetDeviceList(bool refresh) = 0;
    // The implementation name the monitor's creator is registered under.
    virtual std::string GetImplementationName() = 0;

protected:
    ~IDeviceMonitor() override;
};

}  // namespace Grabix
}  // namespace Vornet

// The observer interface of device monitors.
#pragma once

#include "foundation/Export.h"
#include "interfaces/DeviceInfo.h"

namespace Vornet {
namespace Grabix {

class IDeviceMonitor;

// Receives a monitor's device arrivals and removals. Monitors call observers on
// their own thread, never while holding a lock that Subscribe or Unsubscribe
// need. An observer must stay alive while it is subscribed. The declaration
// order of the virtual operations is part of the binary contract.
class GRABIX_INTERFACES_API IDeviceMonitorObserver {
public:
    virtual void OnDeviceArrived(IDeviceMonitor& monitor, const DeviceInfo& device) = 0;
    virtual void OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo& device) = 0;

protected:
    virtual ~IDeviceMonitorObserver();
};

}  // namespace Grabix
}  // namespace Vornet

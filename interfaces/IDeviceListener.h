// The listener that the factory hands to every monitor it creates.
#pragma once

#include <string>

#include "foundation/IRefCountable.h"

namespace Vornet {
namespace Grabix {

// Told by a monitor, on the monitor's thread, after its device list changed.
class GRABIX_INTERFACES_API IDeviceListener : public virtual IRefCountable {
public:
    virtual void OnDeviceListChanged(const std::string& implementationName) = 0;

protected:
    ~IDeviceListener() override;
};

}  // namespace Grabix
}  // namespace Vornet

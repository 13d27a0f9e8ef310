// What a Windows device interface's symbolic link says about its device
// ("\\?\usb#vid_046d&pid_0825&mi_00#6&2c1e7f8&0&0000#{e5323777-...}\global").
#pragma once

#include <string>

#include "interfaces/DeviceInfo.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The parts of a link; a part the link does not have is empty.
struct DeviceLinkParts {
    // The device instance id: "USB\VID_046D&PID_0825&MI_00\6&2C1E7F8&0&0000"
    // (the link's first three '#'-separated fields, joined by '\', upper case).
    std::string instanceId;
    // The four hexadecimal digits after VID_ and PID_, in lower case as
    // Linux shows USB ids ("046d").
    std::string vendorId;
    std::string productId;
    // A USB device's serial number: the instance field of a device that is
    // not one interface of a composite device (no MI_) and whose instance
    // field the system did not make up (it holds no '&').
    std::string serial;
};

// Splits `link`. Text that is not a device interface link gives empty parts.
// Never fails but for std::bad_alloc; any thread.
DeviceLinkParts ParseDeviceLink(const std::string& link);

// The camera monitor's entry for a device with friendly name `name` (may be
// empty) and symbolic link `link`: id and path the link, name the friendly
// name or else the link, and the properties "card" (the friendly name), "bus"
// (the instance id), "serial", "vendor-id" and "product-id" where the name
// and the link have them. Never fails but for std::bad_alloc; any thread.
DeviceInfo DescribeLinkedCamera(const std::string& name, const std::string& link);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

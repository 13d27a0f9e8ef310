// Enumerates V4L2 video capture devices from sysfs and watches their device
// nodes with inotify.
#pragma once

#include <string>
#include <vector>

#include "support/DeviceSource.h"
#include "support/FileDescriptor.h"
#include "support/SkipLog.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Where the camera monitor looks. Hosts and tests change them through the
// environment, read when a monitor is created:
//   GRABIX_V4L2_SYSFS_ROOT  the sysfs root (default /sys); devices are listed
//                           from <root>/class/video4linux
//   GRABIX_V4L2_DEV_ROOT    the device directory (default /dev), which holds
//                           the nodes and is watched for changes
struct V4l2Roots {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";

    static V4l2Roots FromEnvironment();
};

// The source of the "V4L2" camera monitor.
//
// A sysfs entry video<N> is a camera when its node <devRoot>/<DEVNAME> exists
// and either answers VIDIOC_QUERYCAP with a video capture capability or, when
// its capabilities cannot be queried (it cannot be opened for lack of
// permission, or it is not a character device), when its sysfs `index` is 0,
// the first node of its physical device. Nodes that share a physical device
// (the `device` link) are one camera, reported under the lowest node.
//
// Ids: "usb:<idVendor>:<idProduct>:<serial>:<interface>" for USB devices that
// have a serial number, stable across ports; otherwise "bus:" followed by the
// device's path below <sysfsRoot>/devices, stable for one port.
class V4l2DeviceSource final : public DeviceSource {
public:
    // Throws CaptureException when the device directory cannot be watched.
    explicit V4l2DeviceSource(V4l2Roots roots);

    pollfd GetWatch() const override;
    bool ConsumeChanges(short revents) override;
    std::vector<DeviceInfo> Enumerate(bool refresh) override;

private:
    // Fills `device` from the sysfs entry `entry`; returns false with `reason`
    // set when the entry is not a readable capture device.
    bool ReadDevice(const std::string& entry, DeviceInfo& device, std::string& reason);
    std::string PhysicalDeviceId(const std::string& entryPath);

    const V4l2Roots roots;
    FileDescriptor inotify;
    SkipLog skipLog{"V4L2"};
    // The class directory was missing at the last enumeration (logged once).
    bool classDirectoryMissing = false;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

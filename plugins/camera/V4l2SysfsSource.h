// The camera source where udev does not run (containers, sandboxes):
// enumerates V4L2 capture devices from sysfs and watches the device directory
// with inotify.
#pragma once

#include <string>
#include <vector>

#include "camera/CameraList.h"
#include "camera/V4l2DeviceSource.h"
#include "support/DeviceSource.h"
#include "support/FileDescriptor.h"
#include "support/InotifyWatch.h"
#include "support/SkipLog.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// A sysfs entry video<N> is a camera when its node <devRoot>/<DEVNAME> exists
// and either answers VIDIOC_QUERYCAP with the capabilities of a camera (see
// WhyNotACamera) or, when its capabilities cannot be queried (it cannot be
// opened for lack of permission, or it is not a character device), when its
// sysfs `index` is 0, the first node of its physical device. Nodes that share
// a physical device (the `device` link) are one camera, reported under the
// lowest node.
//
// Ids: "usb:<idVendor>:<idProduct>:<serial>:<interface>" for USB devices that
// have a serial number, stable across ports; otherwise, and for every camera
// whose serial-based id another camera shares, "bus:" followed by the
// device's path below <sysfsRoot>/devices, stable for one port.
//
// Hot-plug: the device directory is watched for creations, deletions, renames
// and attribute changes (permissions) of video* names.
class V4l2SysfsSource final : public DeviceSource {
public:
    // Throws CaptureException when the device directory cannot be watched.
    explicit V4l2SysfsSource(V4l2Roots roots);

    pollfd GetWatch() const override;
    bool ConsumeChanges(short revents) override;
    std::vector<DeviceInfo> Enumerate(bool refresh) override;

private:
    // Fills `camera` from the sysfs entry `entry`; returns false with `reason`
    // set when the entry is not a readable camera.
    bool ReadDevice(const std::string& entry, CameraCandidate& camera, std::string& reason);
    // Fills the physical device, the ids and the USB properties of `camera`
    // from the sysfs entry; false when the entry cannot be resolved.
    bool ReadPhysicalDevice(const std::string& entryPath, CameraCandidate& camera);

    const V4l2Roots roots;
    InotifyWatch inotify;
    SkipLog skipLog{"V4L2"};
    CameraList cameraList{"V4L2"};
    // The class directory was missing at the last enumeration (logged once).
    bool classDirectoryMissing = false;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

// The source of the "V4L2" camera monitor: udev where it runs, else sysfs and
// the device directory.
#pragma once

#include <memory>
#include <string>

#include "support/DeviceSource.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Where the camera monitor looks. Hosts and tests change them through the
// environment, read (with secure_getenv) when a monitor is created:
//   GRABIX_V4L2_SYSFS_ROOT    the sysfs root (default /sys); the sysfs source
//                             lists devices from <root>/class/video4linux
//   GRABIX_V4L2_DEV_ROOT      the device directory (default /dev), which holds
//                             the nodes and is watched by the sysfs source
//   GRABIX_V4L2_UDEV_CONTROL  the file whose presence says that udev runs
//                             (default /run/udev/control)
struct V4l2Roots {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::string udevControl = "/run/udev/control";

    static V4l2Roots FromEnvironment();
};

// Chooses the camera source for `roots` and logs the choice at INFO:
//   - the udev source (V4l2UdevSource) when udev runs (the control file
//     exists) and both roots are the defaults, since udev serves only the
//     real /sys and /dev;
//   - otherwise, or when udev cannot be reached (its netlink monitor cannot
//     be set up; logged at WARNING), the sysfs source (V4l2SysfsSource).
// Throws CaptureException when the sysfs source is chosen and its device
// directory cannot be watched. Runs on the thread that creates the monitor.
std::unique_ptr<DeviceSource> MakeV4l2DeviceSource(const V4l2Roots& roots);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

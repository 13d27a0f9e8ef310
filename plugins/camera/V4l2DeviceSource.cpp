// The source of the "V4L2" camera monitor: udev where it runs, else sysfs and
// the device directory.
#include "camera/V4l2DeviceSource.h"

#include <sys/stat.h>

#include <glog/logging.h>

#include "camera/V4l2SysfsSource.h"
#include "camera/V4l2UdevSource.h"
#include "support/Files.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Decides which DeviceSource finds the cameras. FromEnvironment starts from the default paths and
// lets the environment replace each one; MakeV4l2DeviceSource compares the result with fresh
// defaults, looks for the udev control file and tries to connect to udev, in that order. The first
// of these steps that rules udev out ends in a V4l2SysfsSource built from the same roots.
V4l2Roots V4l2Roots::FromEnvironment() {
    V4l2Roots roots;
    roots.sysfsRoot = GetEnvironment("GRABIX_V4L2_SYSFS_ROOT", roots.sysfsRoot);
    roots.devRoot = GetEnvironment("GRABIX_V4L2_DEV_ROOT", roots.devRoot);
    roots.udevControl = GetEnvironment("GRABIX_V4L2_UDEV_CONTROL", roots.udevControl);
    return roots;
}

std::unique_ptr<DeviceSource> MakeV4l2DeviceSource(const V4l2Roots& roots) {
    const V4l2Roots defaults;
    const std::string sysfsText = "listing " + roots.sysfsRoot + "/class/video4linux and watching " + roots.devRoot;
    // The comparison is textual: "/sys/" differs from "/sys" and so selects the sysfs source.
    if (roots.sysfsRoot != defaults.sysfsRoot || roots.devRoot != defaults.devRoot) {
        LOG(INFO) << "V4L2 camera monitor: finding cameras through sysfs, " << sysfsText
                  << " (the sysfs or device root is set, and udev serves only /sys and /dev)";
        return std::make_unique<V4l2SysfsSource>(roots);
    }
    struct stat status;
    // Only the existence of the path counts here; whether udev can be used shows in Connect below.
    if (::stat(roots.udevControl.c_str(), &status) != 0) {
        LOG(INFO) << "V4L2 camera monitor: finding cameras through sysfs, " << sysfsText << " (udev does not run: no "
                  << roots.udevControl << ")";
        return std::make_unique<V4l2SysfsSource>(roots);
    }
    std::string error;
    // Connect reports failure as a null pointer with the reason in `error`, so a failure leads to
    // the fallback.
    std::unique_ptr<DeviceSource> udev = V4l2UdevSource::Connect(error);
    if (!udev) {
        LOG(WARNING) << "V4L2 camera monitor: finding cameras through sysfs, " << sysfsText << ", although "
                     << roots.udevControl << " exists: " << error;
        return std::make_unique<V4l2SysfsSource>(roots);
    }
    LOG(INFO) << "V4L2 camera monitor: finding cameras through udev (video4linux devices udev has initialised, "
                 "hot-plug from its netlink monitor)";
    return udev;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

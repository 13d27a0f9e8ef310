// The camera source where udev runs: enumerates the video4linux devices udev
// has initialised, follows hot-plug on udev's netlink monitor and watches each
// camera's node for permission changes.
#pragma once

#include <libudev.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraList.h"
#include "support/DeviceSource.h"
#include "support/FileDescriptor.h"
#include "support/InotifyWatch.h"
#include "support/SkipLog.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Deleters of the libudev objects this source owns.
struct UdevUnref {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

// Cameras, as udev knows them.
//
// Only devices udev has finished with are listed
// (udev_enumerate_add_match_is_initialized): by then udev has created the
// node and set its owner, mode and access lists, so a camera is never
// announced before it has its permissions. Hot-plug comes from udev's
// netlink monitor ("udev" events of video4linux, sent after udev processed
// them), and each listed node is watched with inotify for attribute changes,
// and so is its directory (a watch of the node itself needs read access), so
// that a change of permissions (a user logging in at the seat) announces the
// camera again with its new `accessible` property.
//
// A node video<N> is a camera when its capabilities are those of a camera
// (WhyNotACamera). The capabilities are the node's own answer to
// VIDIOC_QUERYCAP when this process can open it; otherwise udev's
// ID_V4L_CAPABILITIES (udev queried the node with its own rights); without
// either, the node counts when its `index` attribute is 0, as in the sysfs
// source. A node that opens but does not answer VIDIOC_QUERYCAP is skipped.
//
// Names: ID_V4L_PRODUCT, else ID_MODEL_FROM_DATABASE, else the driver's card
// name, else the `name` attribute, else the node name.
// Ids: "serial:<ID_SERIAL>:<ID_USB_INTERFACE_NUM>" for devices with a serial
// number (ID_SERIAL_SHORT), stable across ports; otherwise, and for every
// camera whose serial-based id another camera shares, "path:<ID_PATH>",
// stable for one port; "bus:<path below /sys/devices>" for devices without
// ID_PATH (virtual ones).
//
// Threads: as DeviceSource. The enumeration and the monitor use separate udev
// contexts, since libudev objects are not thread-safe; the monitor's context
// and the inotify descriptor are read by ConsumeChanges on the monitor's
// thread only, the watches are added and removed by Enumerate only.
class V4l2UdevSource final : public DeviceSource {
public:
    // Connects to udev: two contexts, the netlink monitor of video4linux
    // events (receiving from the moment it returns, so that no change after
    // the first enumeration is missed), an inotify instance for the nodes and
    // the epoll set that joins both. Returns null with `error` set to what
    // failed when any of that cannot be had. Never throws but for
    // std::bad_alloc. Any thread.
    static std::unique_ptr<DeviceSource> Connect(std::string& error);

    // An epoll descriptor, readable when udev sent an event or a watched node
    // changed.
    pollfd GetWatch() const override;
    // Drains the udev monitor and the inotify events. True when any arrived
    // (or events were lost to a full socket buffer).
    bool ConsumeChanges(short revents) override;
    // Lists the cameras and watches their nodes. Throws CaptureException when
    // udev cannot be asked at all; a device that cannot be read is skipped
    // with a log line.
    std::vector<DeviceInfo> Enumerate(bool refresh) override;

private:
    V4l2UdevSource() = default;

    // Fills `camera` from `device`; returns false with `reason` set when the
    // device is not a readable camera.
    bool ReadDevice(udev_device* device, CameraCandidate& camera, std::string& reason);
    // Watches the nodes of `devices` and stops watching the others.
    void WatchNodes(const std::vector<DeviceInfo>& devices);

    UdevPtr<udev> enumerationContext;
    UdevPtr<udev> monitorContext;
    UdevPtr<udev_monitor> monitor;
    InotifyWatch inotify;
    FileDescriptor epoll;
    // Node path -> inotify watch descriptor, of the cameras last listed.
    std::map<std::string, int> nodeWatches;
    // Directory -> inotify watch descriptor (or -1: failed, logged once) of
    // the directories that held listed nodes.
    std::map<std::string, int> directoryWatches;
    SkipLog skipLog{"V4L2"};
    CameraList cameraList{"V4L2"};
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

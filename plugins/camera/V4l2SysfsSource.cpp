// The camera source where udev does not run (containers, sandboxes):
// enumerates V4L2 capture devices from sysfs and watches the device directory
// with inotify.
#include "camera/V4l2SysfsSource.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include <glog/logging.h>

#include "camera/V4l2Node.h"
#include "support/CaptureError.h"
#include "support/Files.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// Lists cameras from sysfs and learns of changes through inotify on the device directory. The
// constructor sets up the watch or throws; afterwards GetWatch gives the descriptor to poll,
// ConsumeChanges drains it and tells whether the list may have changed, and Enumerate builds the
// list anew. For each video<N> entry ReadDevice tests the node and fills a candidate, with
// ReadPhysicalDevice supplying its identity, and CameraList turns the candidates into the final
// devices.
constexpr const char kNodePrefix[] = "video";
constexpr std::size_t kNodePrefixLength = sizeof kNodePrefix - 1;

bool Exists(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0;
}

// The DEVNAME of a sysfs uevent file, or `fallback`.
std::string DeviceName(const std::string& entryPath, const std::string& fallback) {
    std::string text;
    int error = 0;
    if (!ReadTextFile(entryPath + "/uevent", text, error)) return fallback;
    const std::string key = "DEVNAME=";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // `start` is at the beginning of a line, so the key matches only there. In
        // "MAJOR=81\nDEVNAME=video0\n" the second line starts at 9 and ends at 23, which leaves
        // the six characters "video0". The first such line decides, even when its value is
        // refused.
        if (text.compare(start, key.size(), key) == 0) {
            const std::string value = text.substr(start + key.size(), end - start - key.size());
            // A name that would leave the device directory is not trusted.
            if (!value.empty() && value.find("..") == std::string::npos) return value;
            return fallback;
        }
        start = end + 1;
    }
    return fallback;
}

// `path` relative to `root` when it lies below it, else empty.
std::string Below(const std::string& path, const std::string& root) {
    // At least one character must follow the slash, so the root itself is not below itself. The
    // slash test keeps "/sys/devices2/x" from counting as below "/sys/devices". An empty root
    // contains nothing.
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/') {
        return {};
    }
    return path.substr(root.size() + 1);
}

// The last component of `path`, or an empty string for an empty path.
std::string LastComponent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    // The parent of "/sys" is "/", and that of "/" is "/" again, so a loop that climbs needs its
    // own end condition.
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

V4l2SysfsSource::V4l2SysfsSource(V4l2Roots roots) : roots(std::move(roots)) {
    // The parameter hides the member of the same name and has already been moved from, so the body
    // must use this->roots.
    inotify = InotifyWatch("V4L2 camera monitor: watching " + this->roots.devRoot);
    // IN_ATTRIB matters because a node can appear before its permissions are set, and a later
    // grant must lead to a new enumeration. IN_ONLYDIR makes the call fail when the path is not a
    // directory.
    const std::uint32_t mask =
        IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify.Add(this->roots.devRoot, mask) < 0) {
        RaiseCaptureError("V4L2 camera monitor: cannot watch the device directory " + this->roots.devRoot + ": " +
                          DescribeErrno(errno));
    }
}

pollfd V4l2SysfsSource::GetWatch() const { return pollfd{inotify.Descriptor(), POLLIN, 0}; }

bool V4l2SysfsSource::ConsumeChanges(short /*revents*/) {
    return inotify.Drain([this](const inotify_event& event) {
        // These events concern the directory itself and carry no name, so they must be handled
        // before the name test below, which would drop them. They count as a change.
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
            LOG(WARNING) << "V4L2 camera monitor: the device directory " << roots.devRoot
                         << " went away; new devices will not be noticed";
            return true;
        }
        // `name` may be read only when len is above 0. The prefix test is coarse: "video-x" also
        // counts as a change, and Enumerate then passes over it.
        return event.len > 0 && std::string(event.name).compare(0, kNodePrefixLength, kNodePrefix) == 0;
    });
}

std::vector<DeviceInfo> V4l2SysfsSource::Enumerate(bool /*refresh*/) {
    const std::string classDirectory = roots.sysfsRoot + "/class/video4linux";
    std::vector<std::string> names;
    int error = 0;
    if (!ListDirectory(classDirectory, names, error)) {
        if (!classDirectoryMissing) {
            LOG(INFO) << "V4L2 camera monitor: cannot read " << classDirectory << " (" << DescribeErrno(error)
                      << "): no V4L2 devices";
        }
        classDirectoryMissing = true;
        return {};
    }
    // Cleared on success, so that a directory which disappears again later is logged again.
    classDirectoryMissing = false;

    skipLog.Begin();
    std::vector<CameraCandidate> cameras;
    for (const std::string& name : names) {
        const long number = VideoNodeNumber(name);
        // Other names in the class, such as vbi or radio nodes, are passed over without an entry
        // in the skip log.
        if (number < 0) continue;
        CameraCandidate camera;
        camera.number = number;
        std::string reason;
        if (!ReadDevice(name, camera, reason)) {
            skipLog.Skip(classDirectory + "/" + name, reason);
            continue;
        }
        cameras.push_back(std::move(camera));
    }
    skipLog.End();
    return cameraList.Assemble(std::move(cameras));
}

bool V4l2SysfsSource::ReadDevice(const std::string& entry, CameraCandidate& camera, std::string& reason) {
    const std::string entryPath = roots.sysfsRoot + "/class/video4linux/" + entry;
    // DEVNAME is relative to the device directory and may name a subdirectory; without a usable
    // one the entry's own name serves.
    const std::string node = roots.devRoot + "/" + DeviceName(entryPath, entry);
    struct stat status;
    if (::stat(node.c_str(), &status) != 0) {
        reason = "its device node " + node + " cannot be found: " + DescribeErrno(errno);
        return false;
    }
    const bool characterDevice = S_ISCHR(status.st_mode);
    // Only a character device is asked for its capabilities. Any other file is just opened, which
    // settles `accessible`, and is then judged by its index.
    const NodeQuery query = QueryNode(node, characterDevice);
    // A node refused for lack of permission is not skipped: it can still be listed, with
    // "accessible" set to "false".
    if (!query.opened && !IsAccessDenied(query.openError)) {
        reason = "its device node " + node + " cannot be opened: " + DescribeErrno(query.openError);
        return false;
    }
    // For a file that is not a character device `queried` is false by design, so only a character
    // device fails here.
    if (characterDevice && query.opened && !query.queried) {
        reason = "its device node " + node + " does not answer VIDIOC_QUERYCAP: " + DescribeErrno(query.queryError);
        return false;
    }
    if (query.queried) {
        const std::string notACamera = WhyNotACamera(query.capabilities);
        if (!notACamera.empty()) {
            reason = "its device node " + node + " " + notACamera;
            return false;
        }
    } else {
        // Without the capabilities, keep the node that the kernel lists first
        // for its physical device, which is the capture node of a camera.
        const std::string index = ReadAttribute(entryPath + "/index");
        // If video0 has index 0 and video1 has index 1 and neither may be opened, video0 is kept
        // and video1 skipped. A missing attribute reads as empty and counts as not first.
        if (index != "0") {
            reason = "the capabilities of " + node + " cannot be queried and it is not the first node of its device" +
                     (index.empty() ? std::string(" (no index attribute)") : " (index " + index + ")");
            return false;
        }
    }
    if (!ReadPhysicalDevice(entryPath, camera)) {
        reason = "its sysfs entry " + entryPath + " cannot be resolved";
        return false;
    }

    DeviceInfo& device = camera.device;
    std::string name = ReadAttribute(entryPath + "/name");
    // The card name is empty when the driver was not queried, so the entry name, such as "video0",
    // is the last resort and the name is never empty.
    if (name.empty()) name = query.card;
    device.name = name.empty() ? entry : name;
    device.path = node;
    device.kind = DeviceKind::Camera;
    auto& properties = device.properties;
    std::string driver = query.driver;
    // Without an answer from the driver, the target of the sysfs driver link still gives its name
    // as the last path component.
    if (driver.empty()) driver = LastComponent(CanonicalPath(entryPath + "/device/driver"));
    if (!driver.empty()) properties["driver"] = driver;
    if (!query.card.empty()) properties["card"] = query.card;
    if (!query.busInfo.empty()) properties["bus"] = query.busInfo;
    properties["accessible"] = query.opened ? "true" : "false";
    return true;
}

bool V4l2SysfsSource::ReadPhysicalDevice(const std::string& entryPath, CameraCandidate& camera) {
    // Resolving the link gives nodes of the same parent device the same string, which lets them be
    // recognised as one camera.
    std::string physical = CanonicalPath(entryPath + "/device");
    // Virtual devices (loopback cameras) have no parent: the entry is the device.
    if (physical.empty()) physical = CanonicalPath(entryPath);
    if (physical.empty()) return false;
    camera.physical = physical;

    // The root is resolved too, because `physical` is free of symbolic links and a prefix test
    // against an unresolved root could fail.
    const std::string devicesRoot = CanonicalPath(roots.sysfsRoot + "/devices");
    const std::string busPath = Below(physical, devicesRoot);
    if (busPath.empty()) {
        // A device outside the devices tree gets the shortest path available as its id, and no USB
        // parent is looked for.
        const std::string belowRoot = Below(physical, CanonicalPath(roots.sysfsRoot));
        camera.ids = {"bus:" + (belowRoot.empty() ? physical : belowRoot)};
        return true;
    }
    camera.ids = {"bus:" + busPath};
    // Walk up to the USB device, remembering the interface on the way.
    std::string interfaceNumber;
    // With `physical` ending in "usb1/1-2/1-2:1.0", the first step reads the interface, say "00",
    // and the next finds idVendor in "1-2". Vendor 1234, product 5678 and serial A1 then give
    // "usb:1234:5678:A1:00". For a device without a USB parent the walk ends at the devices root,
    // which Below does not count as below itself.
    for (std::string directory = physical; !Below(directory, devicesRoot).empty(); directory = Parent(directory)) {
        if (Exists(directory + "/idVendor") && Exists(directory + "/idProduct")) {
            const std::string vendor = ReadAttribute(directory + "/idVendor");
            const std::string product = ReadAttribute(directory + "/idProduct");
            const std::string serial = ReadAttribute(directory + "/serial");
            auto& properties = camera.device.properties;
            if (!vendor.empty()) properties["vendor-id"] = vendor;
            if (!product.empty()) properties["product-id"] = product;
            // Without a serial number two equal devices could not be told apart, so vendor and
            // product become properties but no USB id is made.
            if (!serial.empty()) {
                properties["serial"] = serial;
                std::string id = "usb:" + vendor + ":" + product + ":" + serial;
                if (!interfaceNumber.empty()) id += ":" + interfaceNumber;
                // The USB id goes in front of the bus id, which stays in the list as the
                // alternative.
                camera.ids.insert(camera.ids.begin(), id);
            }
            // Stops at the nearest USB device: hubs further up have idVendor as well and would
            // replace its properties with their own.
            break;
        }
        // The value found nearest to the camera is kept, since directories higher up describe
        // other levels of the device.
        if (interfaceNumber.empty()) interfaceNumber = ReadAttribute(directory + "/bInterfaceNumber");
    }
    return true;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

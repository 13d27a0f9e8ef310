// Enumerates V4L2 video capture devices from sysfs and watches their device
// nodes with inotify.
#include "camera/V4l2DeviceSource.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include <glog/logging.h>

#include "support/CaptureError.h"
#include "support/Files.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

constexpr const char kNodePrefix[] = "video";
constexpr std::size_t kNodePrefixLength = sizeof kNodePrefix - 1;

// The number N of a "video<N>" name, or -1 for any other name.
long NodeNumber(const std::string& name) {
    if (name.size() <= kNodePrefixLength || name.compare(0, kNodePrefixLength, kNodePrefix) != 0) return -1;
    const std::string digits = name.substr(kNodePrefixLength);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
}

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
    if (root.empty() || path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/') {
        return {};
    }
    return path.substr(root.size() + 1);
}

std::string Parent(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

V4l2Roots V4l2Roots::FromEnvironment() {
    V4l2Roots roots;
    roots.sysfsRoot = GetEnvironment("GRABIX_V4L2_SYSFS_ROOT", roots.sysfsRoot);
    roots.devRoot = GetEnvironment("GRABIX_V4L2_DEV_ROOT", roots.devRoot);
    return roots;
}

V4l2DeviceSource::V4l2DeviceSource(V4l2Roots roots) : roots(std::move(roots)) {
    inotify = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.IsValid()) {
        RaiseCaptureError("V4L2 camera monitor: cannot create an inotify instance to watch " + this->roots.devRoot +
                          ": " + DescribeErrno(errno));
    }
    const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                               IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(inotify.Get(), this->roots.devRoot.c_str(), mask) < 0) {
        RaiseCaptureError("V4L2 camera monitor: cannot watch the device directory " + this->roots.devRoot + ": " +
                          DescribeErrno(errno));
    }
}

pollfd V4l2DeviceSource::GetWatch() const { return pollfd{inotify.Get(), POLLIN, 0}; }

bool V4l2DeviceSource::ConsumeChanges(short /*revents*/) {
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(inotify.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                LOG(WARNING) << "V4L2 camera monitor: the device directory " << roots.devRoot
                             << " went away; new devices will not be noticed";
                changed = true;
            } else if (event->len > 0 && std::string(event->name).compare(0, kNodePrefixLength, kNodePrefix) == 0) {
                changed = true;
            }
        }
    }
    return changed;
}

std::vector<DeviceInfo> V4l2DeviceSource::Enumerate(bool /*refresh*/) {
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
    classDirectoryMissing = false;
    std::vector<std::pair<long, std::string>> entries;
    for (const std::string& name : names) {
        const long number = NodeNumber(name);
        if (number >= 0) entries.emplace_back(number, name);
    }
    std::sort(entries.begin(), entries.end());

    skipLog.Begin();
    std::vector<DeviceInfo> devices;
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        DeviceInfo device;
        std::string reason;
        if (!ReadDevice(entry.second, device, reason)) {
            skipLog.Skip(classDirectory + "/" + entry.second, reason);
            continue;
        }
        // Further nodes of a physical device already listed add nothing.
        if (ids.insert(device.id).second) devices.push_back(std::move(device));
    }
    skipLog.End();
    return devices;
}

bool V4l2DeviceSource::ReadDevice(const std::string& entry, DeviceInfo& device, std::string& reason) {
    const std::string entryPath = roots.sysfsRoot + "/class/video4linux/" + entry;
    const std::string node = roots.devRoot + "/" + DeviceName(entryPath, entry);
    struct stat status;
    if (::stat(node.c_str(), &status) != 0) {
        reason = "its device node " + node + " cannot be found: " + DescribeErrno(errno);
        return false;
    }
    std::string name = ReadAttribute(entryPath + "/name");

    bool queried = false;
    if (S_ISCHR(status.st_mode)) {
        FileDescriptor file(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (file.IsValid()) {
            v4l2_capability capability{};
            if (::ioctl(file.Get(), VIDIOC_QUERYCAP, &capability) != 0) {
                reason = "its device node " + node + " does not answer VIDIOC_QUERYCAP: " + DescribeErrno(errno);
                return false;
            }
            const std::uint32_t capabilities = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                                   ? capability.device_caps
                                                   : capability.capabilities;
            if (!(capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
                reason = "its device node " + node + " cannot capture video";
                return false;
            }
            if (name.empty()) {
                const char* card = reinterpret_cast<const char*>(capability.card);
                name.assign(card, strnlen(card, sizeof capability.card));
            }
            queried = true;
        } else if (errno != EACCES && errno != EPERM) {
            reason = "its device node " + node + " cannot be opened: " + DescribeErrno(errno);
            return false;
        }
    }
    if (!queried) {
        // Without the capabilities, keep the node that the kernel lists first
        // for its physical device, which is the capture node of a camera.
        const std::string index = ReadAttribute(entryPath + "/index");
        if (index != "0") {
            reason = "the capabilities of " + node + " cannot be queried and it is not the first node of its device" +
                     (index.empty() ? std::string(" (no index attribute)") : " (index " + index + ")");
            return false;
        }
    }

    device.id = PhysicalDeviceId(entryPath);
    if (device.id.empty()) {
        reason = "its sysfs entry " + entryPath + " cannot be resolved";
        return false;
    }
    device.name = name.empty() ? entry : name;
    device.path = node;
    device.kind = DeviceKind::Camera;
    return true;
}

std::string V4l2DeviceSource::PhysicalDeviceId(const std::string& entryPath) {
    std::string physical = CanonicalPath(entryPath + "/device");
    // Virtual devices (loopback cameras) have no parent: the entry is the device.
    if (physical.empty()) physical = CanonicalPath(entryPath);
    if (physical.empty()) return {};

    const std::string devicesRoot = CanonicalPath(roots.sysfsRoot + "/devices");
    const std::string busPath = Below(physical, devicesRoot);
    if (busPath.empty()) {
        const std::string belowRoot = Below(physical, CanonicalPath(roots.sysfsRoot));
        return "bus:" + (belowRoot.empty() ? physical : belowRoot);
    }
    // Walk up to the USB device, remembering the interface on the way.
    std::string interfaceNumber;
    for (std::string directory = physical; !Below(directory, devicesRoot).empty(); directory = Parent(directory)) {
        if (Exists(directory + "/idVendor") && Exists(directory + "/idProduct")) {
            const std::string serial = ReadAttribute(directory + "/serial");
            if (serial.empty()) break;
            std::string id = "usb:" + ReadAttribute(directory + "/idVendor") + ":" +
                             ReadAttribute(directory + "/idProduct") + ":" + serial;
            if (!interfaceNumber.empty()) id += ":" + interfaceNumber;
            return id;
        }
        if (interfaceNumber.empty()) interfaceNumber = ReadAttribute(directory + "/bInterfaceNumber");
    }
    return "bus:" + busPath;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

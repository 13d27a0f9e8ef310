// The camera source where udev runs: enumerates the video4linux devices udev
// has initialised, follows hot-plug on udev's netlink monitor and watches each
// camera's node for permission changes.
#include "camera/V4l2UdevSource.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>
#include <utility>

#include <glog/logging.h>

#include "camera/V4l2Node.h"
#include "support/CaptureError.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

constexpr const char kSubsystem[] = "video4linux";
// Events a burst may bring before the socket overflows; udev itself asks for
// 128 MiB, an unprivileged process gets what the system allows.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
// Events drained by one ConsumeChanges; the rest wait for the next round.
constexpr int kEventsPerRound = 1024;

std::string Property(udev_device* device, const char* key) {
    const char* value = udev_device_get_property_value(device, key);
    return value ? std::string(value) : std::string();
}

std::string Text(const char* value) { return value ? std::string(value) : std::string(); }

// The first of `values` that is not empty.
std::string FirstOf(std::initializer_list<std::string> values) {
    for (const std::string& value : values) {
        if (!value.empty()) return value;
    }
    return {};
}

// The device path below /devices ("pci0000:00/.../1-2:1.0").
std::string BusPath(udev_device* device) {
    const std::string devpath = Text(udev_device_get_devpath(device));
    const std::string prefix = "/devices/";
    return devpath.compare(0, prefix.size(), prefix) == 0 ? devpath.substr(prefix.size()) : devpath;
}

}  // namespace

std::unique_ptr<DeviceSource> V4l2UdevSource::Connect(std::string& error) {
    std::unique_ptr<V4l2UdevSource> source(new V4l2UdevSource());
    source->enumerationContext.reset(udev_new());
    source->monitorContext.reset(udev_new());
    if (!source->enumerationContext || !source->monitorContext) {
        error = "cannot create a udev context: " + DescribeErrno(errno);
        return nullptr;
    }
    source->monitor.reset(udev_monitor_new_from_netlink(source->monitorContext.get(), "udev"));
    if (!source->monitor) {
        error = "cannot open udev's netlink monitor: " + DescribeErrno(errno);
        return nullptr;
    }
    int status = udev_monitor_filter_add_match_subsystem_devtype(source->monitor.get(), kSubsystem, nullptr);
    if (status >= 0) {
        // A larger buffer rides out bursts; failing to get it is no failure.
        udev_monitor_set_receive_buffer_size(source->monitor.get(), kReceiveBufferBytes);
        status = udev_monitor_enable_receiving(source->monitor.get());
    }
    if (status < 0) {
        error = "cannot receive udev's video4linux events: " + DescribeErrno(-status);
        return nullptr;
    }
    source->inotify = InotifyWatch("watching the camera nodes", error);
    if (!source->inotify.IsValid()) return nullptr;
    source->epoll = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    if (!source->epoll.IsValid()) {
        error = "cannot create an epoll set: " + DescribeErrno(errno);
        return nullptr;
    }
    for (const int descriptor : {udev_monitor_get_fd(source->monitor.get()), source->inotify.Descriptor()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = descriptor;
        if (::epoll_ctl(source->epoll.Get(), EPOLL_CTL_ADD, descriptor, &event) != 0) {
            error = "cannot add a descriptor to the epoll set: " + DescribeErrno(errno);
            return nullptr;
        }
    }
    return source;
}

pollfd V4l2UdevSource::GetWatch() const { return pollfd{epoll.Get(), POLLIN, 0}; }

bool V4l2UdevSource::ConsumeChanges(short /*revents*/) {
    bool changed = false;
    for (int events = 0; events < kEventsPerRound; ++events) {
        errno = 0;
        udev_device* device = udev_monitor_receive_device(monitor.get());
        if (device) {
            udev_device_unref(device);
            changed = true;
            continue;
        }
        // ENOBUFS: the socket overflowed and events were lost; the next
        // enumeration shows what they would have told.
        if (errno == ENOBUFS) {
            changed = true;
            continue;
        }
        break;
    }
    // A directory's event names the entry: only video nodes count. Events of
    // a node's own watch (attribute changes, the node gone: IN_IGNORED) and a
    // queue overflow count always.
    if (inotify.Drain(
            [](const inotify_event& event) { return event.len == 0 || std::strncmp(event.name, "video", 5) == 0; })) {
        changed = true;
    }
    return changed;
}

std::vector<DeviceInfo> V4l2UdevSource::Enumerate(bool /*refresh*/) {
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(enumerationContext.get()));
    if (!enumerate) RaiseCaptureError("V4L2 camera monitor: cannot start a udev enumeration: " + DescribeErrno(errno));
    int status = udev_enumerate_add_match_subsystem(enumerate.get(), kSubsystem);
    if (status >= 0) status = udev_enumerate_add_match_is_initialized(enumerate.get());
    if (status >= 0) status = udev_enumerate_scan_devices(enumerate.get());
    if (status < 0) {
        RaiseCaptureError(std::string("V4L2 camera monitor: cannot enumerate the ") + kSubsystem +
                          " devices through udev: " + DescribeErrno(-status) +
                          "; check that /sys is mounted and readable");
    }

    skipLog.Begin();
    std::vector<CameraCandidate> cameras;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const std::string syspath = Text(udev_list_entry_get_name(entry));
        UdevPtr<udev_device> device(udev_device_new_from_syspath(enumerationContext.get(), syspath.c_str()));
        // Gone between the scan and now: the next event tells.
        if (!device) continue;
        const long number = VideoNodeNumber(Text(udev_device_get_sysname(device.get())));
        if (number < 0) continue;
        CameraCandidate camera;
        camera.number = number;
        std::string reason;
        if (!ReadDevice(device.get(), camera, reason)) {
            skipLog.Skip(syspath, reason);
            continue;
        }
        cameras.push_back(std::move(camera));
    }
    skipLog.End();
    std::vector<DeviceInfo> devices = cameraList.Assemble(std::move(cameras));
    WatchNodes(devices);
    return devices;
}

bool V4l2UdevSource::ReadDevice(udev_device* device, CameraCandidate& camera, std::string& reason) {
    const std::string node = Text(udev_device_get_devnode(device));
    if (node.empty()) {
        reason = "udev gives it no device node";
        return false;
    }
    struct stat status;
    if (::stat(node.c_str(), &status) != 0) {
        reason = "its device node " + node + " cannot be found: " + DescribeErrno(errno);
        return false;
    }
    if (!S_ISCHR(status.st_mode)) {
        reason = "its device node " + node + " is not a character device";
        return false;
    }
    const NodeQuery query = QueryNode(node, true);
    if (!query.opened && !IsAccessDenied(query.openError)) {
        reason = "its device node " + node + " cannot be opened: " + DescribeErrno(query.openError);
        return false;
    }
    if (query.opened && !query.queried) {
        reason = "its device node " + node + " does not answer VIDIOC_QUERYCAP: " + DescribeErrno(query.queryError);
        return false;
    }
    const char* udevCapabilities = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES");
    if (query.queried || udevCapabilities) {
        const std::uint32_t capabilities = query.queried ? query.capabilities : ParseUdevCapabilities(udevCapabilities);
        const std::string notACamera = WhyNotACamera(capabilities);
        if (!notACamera.empty()) {
            reason = "its device node " + node + " " + notACamera;
            return false;
        }
    } else if (Text(udev_device_get_sysattr_value(device, "index")) != "0") {
        reason = "the capabilities of " + node +
                 " are unknown (it cannot be opened, udev gives no ID_V4L_CAPABILITIES) and it is not the first "
                 "node of its device";
        return false;
    }

    udev_device* parent = udev_device_get_parent(device);
    camera.physical = Text(udev_device_get_syspath(parent ? parent : device));
    const std::string serial = Property(device, "ID_SERIAL_SHORT");
    const std::string serialName = Property(device, "ID_SERIAL");
    const std::string interfaceNumber = Property(device, "ID_USB_INTERFACE_NUM");
    const std::string path = Property(device, "ID_PATH");
    camera.ids = {
        serial.empty() || serialName.empty()
            ? std::string()
            : "serial:" + serialName + (interfaceNumber.empty() ? std::string() : ":" + interfaceNumber),
        path.empty() ? std::string() : "path:" + path,
        "bus:" + BusPath(parent ? parent : device),
    };

    DeviceInfo& info = camera.device;
    const std::string sysname = Text(udev_device_get_sysname(device));
    info.name = FirstOf({Property(device, "ID_V4L_PRODUCT"), Property(device, "ID_MODEL_FROM_DATABASE"), query.card,
                         Text(udev_device_get_sysattr_value(device, "name")), sysname});
    info.path = node;
    info.kind = DeviceKind::Camera;
    auto& properties = info.properties;
    const std::string driver = FirstOf({query.driver, parent ? Text(udev_device_get_driver(parent)) : std::string(),
                                        Property(device, "ID_USB_DRIVER")});
    const std::string card = FirstOf({query.card, Property(device, "ID_V4L_PRODUCT")});
    if (!driver.empty()) properties["driver"] = driver;
    if (!card.empty()) properties["card"] = card;
    if (!query.busInfo.empty()) properties["bus"] = query.busInfo;
    if (!serial.empty()) properties["serial"] = serial;
    const std::string vendor = Property(device, "ID_VENDOR_ID");
    const std::string product = Property(device, "ID_MODEL_ID");
    if (!vendor.empty()) properties["vendor-id"] = vendor;
    if (!product.empty()) properties["product-id"] = product;
    properties["accessible"] = query.opened ? "true" : "false";
    return true;
}

void V4l2UdevSource::WatchNodes(const std::vector<DeviceInfo>& devices) {
    std::set<std::string> listed;
    for (const DeviceInfo& device : devices) {
        listed.insert(device.path);
        // The node's directory reports attribute changes of the nodes in it,
        // also of those this process may not read (a watch of the node itself
        // needs read access).
        const std::size_t slash = device.path.find_last_of('/');
        const std::string directory = slash == 0 ? std::string("/") : device.path.substr(0, slash);
        if (slash != std::string::npos && directoryWatches.count(directory) == 0) {
            const int watch = inotify.Add(directory, IN_ATTRIB | IN_ONLYDIR);
            if (watch < 0) {
                LOG(WARNING) << "V4L2 camera monitor: cannot watch " << directory
                             << " for permission changes of camera nodes (" << DescribeErrno(errno)
                             << "); a change of access shows at the next udev event";
            }
            directoryWatches[directory] = watch;
        }
        // The node itself, where it can be watched: its directory may hold
        // only a link to it. Adding again is harmless: a node replaced under
        // the same name gets its new inode watched.
        const int watch = inotify.Add(device.path, IN_ATTRIB);
        if (watch >= 0) {
            nodeWatches[device.path] = watch;
        } else {
            nodeWatches.erase(device.path);
        }
    }
    for (auto watch = nodeWatches.begin(); watch != nodeWatches.end();) {
        if (listed.count(watch->first) != 0) {
            ++watch;
            continue;
        }
        // A node that is gone took its watch with it (and the number may be
        // reused); one that stays but is no camera now is no longer watched.
        struct stat status;
        if (::stat(watch->first.c_str(), &status) == 0) inotify.Remove(watch->second);
        watch = nodeWatches.erase(watch);
    }
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

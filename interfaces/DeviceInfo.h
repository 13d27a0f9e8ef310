// What a device monitor reports about one capture device.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Vornet {
namespace Grabix {

enum class DeviceKind : std::int32_t {
    Camera = 0,
    AVCHD = 1,
};

struct DeviceInfo {
    // Stable across re-plugging where the platform allows.
    std::string id;
    // For people.
    std::string name;
    // The device node or the mount point.
    std::string path;
    DeviceKind kind = DeviceKind::Camera;
    // What else the platform tells, under documented keys: "driver", "card",
    // "bus", "serial", "vendor-id", "product-id", "accessible" ("true" when
    // this process can open the device) for cameras; "file-system", "label",
    // "uuid", "capacity-bytes", "free-bytes" for volumes. A key that is not
    // known is absent.
    std::map<std::string, std::string> properties{};

    // All members count: a device whose properties changed is a changed device.
    friend bool operator==(const DeviceInfo& a, const DeviceInfo& b) {
        return a.id == b.id && a.name == b.name && a.path == b.path && a.kind == b.kind && a.properties == b.properties;
    }
    friend bool operator!=(const DeviceInfo& a, const DeviceInfo& b) { return !(a == b); }
};

}  // namespace Grabix
}  // namespace Vornet

// What a device monitor reports about one capture device.
#pragma once

#include <cstdint>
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

    friend bool operator==(const DeviceInfo& a, const DeviceInfo& b) {
        return a.id == b.id && a.name == b.name && a.path == b.path && a.kind == b.kind;
    }
    friend bool operator!=(const DeviceInfo& a, const DeviceInfo& b) { return !(a == b); }
};

}  // namespace Grabix
}  // namespace Vornet

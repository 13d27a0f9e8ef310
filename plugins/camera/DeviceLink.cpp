// What a Windows device interface's symbolic link says about its device.
#include "camera/DeviceLink.h"

#include <cctype>
#include <vector>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// The cast matters for bytes above 0x7F, which may be negative as char and are not valid arguments
// for toupper.
std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The four hex digits after `tag` ("VID_") in the upper-case `field`.
std::string HexAfter(const std::string& field, const std::string& tag) {
    const std::size_t at = field.find(tag);
    // Fewer than four characters after the tag count as no id, just as a non-hex digit does below.
    if (at == std::string::npos || at + tag.size() + 4 > field.size()) return std::string();
    std::string digits = field.substr(at + tag.size(), 4);
    for (char& c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return digits;
}

}  // namespace

DeviceLinkParts ParseDeviceLink(const std::string& link) {
    DeviceLinkParts parts;
    std::string rest = link;
    for (const char* prefix : {"\\\\?\\", "\\??\\"}) {
        if (rest.compare(0, 4, prefix) == 0) {
            rest.erase(0, 4);
            break;
        }
    }
    std::vector<std::string> fields;
    for (std::size_t begin = 0;;) {
        const std::size_t end = rest.find('#', begin);
        // Empty fields are kept, so the positions tested below stay true; the text after the last
        // '#' is the final field.
        fields.push_back(rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    // enumerator # hardware # instance # {interface class}\reference
    if (fields.size() < 4 || fields[3].empty() || fields[3][0] != '{') return parts;
    const std::string enumerator = Upper(fields[0]);
    const std::string hardware = Upper(fields[1]);
    const std::string instance = Upper(fields[2]);
    if (enumerator.empty() || hardware.empty() || instance.empty()) return parts;
    parts.instanceId = enumerator + "\\" + hardware + "\\" + instance;
    parts.vendorId = HexAfter(hardware, "VID_");
    parts.productId = HexAfter(hardware, "PID_");
    // Windows makes up the instance part for one interface of a composite device (MI_) and for a
    // device without a serial number, where it contains '&'. Neither is a serial.
    if (enumerator == "USB" && hardware.find("MI_") == std::string::npos && instance.find('&') == std::string::npos) {
        // Taken from the link as written, since the upper-cased copy would lose the serial's own
        // case.
        parts.serial = fields[2];
    }
    return parts;
}

DeviceInfo DescribeLinkedCamera(const std::string& name, const std::string& link) {
    DeviceInfo device;
    device.kind = DeviceKind::Camera;
    // The link is what opens the device again, and stays the same while the
    // camera stays on its port.
    device.id = link;
    device.path = link;
    device.name = name.empty() ? link : name;
    const DeviceLinkParts parts = ParseDeviceLink(link);
    // Properties are set only when known, so a missing key means unknown. An unnamed camera shows
    // its link as name but gets no "card".
    if (!name.empty()) device.properties["card"] = name;
    if (!parts.instanceId.empty()) device.properties["bus"] = parts.instanceId;
    if (!parts.serial.empty()) device.properties["serial"] = parts.serial;
    if (!parts.vendorId.empty()) device.properties["vendor-id"] = parts.vendorId;
    if (!parts.productId.empty()) device.properties["product-id"] = parts.productId;
    return device;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

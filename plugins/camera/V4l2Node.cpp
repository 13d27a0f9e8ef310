// What a V4L2 device node tells about itself: whether this process can open
// it, what its driver answers to VIDIOC_QUERYCAP, and which capabilities make
// it a camera.
#include "camera/V4l2Node.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/FileDescriptor.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// A fixed-size, possibly unterminated text field of v4l2_capability.
template <std::size_t Size>
std::string FieldText(const std::uint8_t (&field)[Size]) {
    // strnlen stops at the first NUL or after Size bytes, so a field filled to its last byte is
    // not read past its end.
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, Size));
}

}  // namespace

long VideoNodeNumber(const std::string& name) {
    static constexpr char kPrefix[] = "video";
    constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
    // The name must be longer than the prefix, so a bare "video" is refused and `digits` below is
    // never empty.
    if (name.size() <= kPrefixLength || name.compare(0, kPrefixLength, kPrefix) != 0) return -1;
    const std::string digits = name.substr(kPrefixLength);
    // strtol would accept a sign, leading blanks or trailing text, so anything but digits is
    // refused first. Nine digits give at most 999999999, which fits even a 32-bit long. "video10"
    // gives 10, "video1a" gives -1.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) return -1;
    return std::strtol(digits.c_str(), nullptr, 10);
}

NodeQuery QueryNode(const std::string& node, bool query) {
    NodeQuery result;
    // The descriptor belongs to `file`, so each return below closes the node again.
    FileDescriptor file(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsValid()) {
        result.openError = errno;
        return result;
    }
    result.opened = true;
    // Here `opened` is true while `queried` is false and queryError is 0: the driver was not
    // asked, which callers must tell apart from a refused query.
    if (!query) return result;
    v4l2_capability capability{};
    int status;
    // A signal can interrupt the ioctl; that says nothing about the device, so the call is
    // repeated.
    do {
        status = ::ioctl(file.Get(), VIDIOC_QUERYCAP, &capability);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        result.queryError = errno;
        return result;
    }
    result.queried = true;
    // `capabilities` covers all nodes of the physical device, device_caps just this one. Without
    // the distinction, a metadata node beside a capture node would pass for a camera.
    result.capabilities =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    result.driver = FieldText(capability.driver);
    result.card = FieldText(capability.card);
    result.busInfo = FieldText(capability.bus_info);
    return result;
}

bool IsAccessDenied(int error) { return error == EACCES || error == EPERM; }

std::string WhyNotACamera(std::uint32_t capabilities) {
    // Touch comes first because touch nodes also set the video capture bit and would otherwise
    // count as cameras.
    if (capabilities & V4L2_CAP_TOUCH) return "is a touch sensor";
    const bool captures = capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    const bool outputs = capabilities & (V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_MPLANE);
    // Some drivers announce separate capture and output bits in place of an M2M bit, so the pair
    // counts as well. It is also how the result of ParseUdevCapabilities, which has no M2M name,
    // can show such a device.
    if ((capabilities & (V4L2_CAP_VIDEO_M2M | V4L2_CAP_VIDEO_M2M_MPLANE)) || (captures && outputs)) {
        return "is a memory-to-memory device (capture and output on one node)";
    }
    if (!captures) return "cannot capture video";
    return {};
}

std::uint32_t ParseUdevCapabilities(const std::string& text) {
    struct Name {
        const char* name;
        std::uint32_t bits;
    };
    // The names udev's v4l_id writes.
    static constexpr Name kNames[] = {
        {"capture", V4L2_CAP_VIDEO_CAPTURE},
        {"video_output", V4L2_CAP_VIDEO_OUTPUT},
        {"video_overlay", V4L2_CAP_VIDEO_OVERLAY},
        {"audio", V4L2_CAP_AUDIO},
        {"tuner", V4L2_CAP_TUNER},
        {"radio", V4L2_CAP_RADIO},
        {"touch", V4L2_CAP_TOUCH},
    };
    std::uint32_t bits = 0;
    std::size_t start = 0;
    // The text is split at colons, and empty pieces match no name. For ":capture:" the pieces
    // start at 0 (empty), 1 ("capture") and 9 (empty, at the end of the text); start then becomes
    // 10 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string::npos) end = text.size();
        const std::string name = text.substr(start, end - start);
        for (const Name& known : kNames) {
            if (name == known.name) bits |= known.bits;
        }
        start = end + 1;
    }
    return bits;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

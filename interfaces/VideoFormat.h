// A camera's pixel format, frame size and frame interval.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Export.h"

namespace Vornet {
namespace Grabix {

// `fourcc` is the four-character code of the pixel format, first character in
// the lowest byte (as V4L2 and Media Foundation subtypes give it). The frame
// interval is intervalNumerator / intervalDenominator seconds per frame
// (1/30 for 30 frames a second). All zero asks a session for the device's
// current format.
struct VideoFormat {
    std::uint32_t fourcc = 0, width = 0, height = 0;
    std::uint32_t intervalNumerator = 0, intervalDenominator = 0;

    friend bool operator==(const VideoFormat& a, const VideoFormat& b) {
        return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height &&
               a.intervalNumerator == b.intervalNumerator && a.intervalDenominator == b.intervalDenominator;
    }
    friend bool operator!=(const VideoFormat& a, const VideoFormat& b) { return !(a == b); }
};

// The four-character code as text ("MJPG", "YUYV"); a character that is not
// printable ASCII becomes '?'. Never fails but for std::bad_alloc; any thread.
GRABIX_INTERFACES_API std::string FourccToText(std::uint32_t fourcc);

// The code of a four-character text such as "MJPG"; 0 when `text` is not four
// printable ASCII characters. Never fails; any thread.
GRABIX_INTERFACES_API std::uint32_t FourccFromText(const std::string& text);

}  // namespace Grabix
}  // namespace Vornet

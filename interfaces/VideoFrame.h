// One frame a camera session hands to its observers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {

// Points into the session's own buffer: valid only during the OnFrame call
// that receives it. Copy what must outlive the call.
struct VideoFrame {
    const std::uint8_t* data = nullptr;
    // Bytes of image data at `data` (for compressed formats, the frame's size).
    std::size_t size = 0;
    VideoFormat format;
    // Bytes per image row for uncompressed formats; 0 for compressed ones.
    std::uint32_t bytesPerLine = 0;
    // The driver's frame counter: a gap means frames were dropped.
    std::uint64_t sequence = 0;
    // When the frame was captured, in microseconds of the monotonic clock
    // (CLOCK_MONOTONIC on Linux).
    std::int64_t timestampUs = 0;
};

}  // namespace Grabix
}  // namespace Vornet

// Chooses, among the formats a camera offers, the one nearest to the format a
// session was asked for.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The index in `offered` of the format nearest to `wanted`, or offered.size()
// when no offered format has the pixel format asked for. A zero field of
// `wanted` takes the value of `current` (the device's format now; all of
// `wanted` zero asks for `current` itself). Then:
//   - the pixel format must match;
//   - the size is the one with the smallest sum of width and height
//     differences (the first offered on a tie);
//   - the frame interval is the one nearest in seconds per frame to the one
//     asked for; when none is asked for, `current`'s interval if it is offered
//     at that format and size, else the fastest offered.
// Offered formats with a zero interval count as "rate unknown": they are
// chosen only when nothing at that size has a rate. Never fails; any thread.
std::size_t ChooseNearestFormat(const std::vector<VideoFormat>& offered, const VideoFormat& wanted,
                                const VideoFormat& current);

// The distinct pixel formats of `offered` in order, as "MJPG, YUY2"; "none"
// for an empty list. For errors that say what a device offers.
std::string ListPixelFormats(const std::vector<VideoFormat>& offered);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

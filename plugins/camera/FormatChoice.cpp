// Chooses, among the formats a camera offers, the one nearest to the format a
// session was asked for.
#include "camera/FormatChoice.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

bool HasInterval(const VideoFormat& format) { return format.intervalNumerator != 0 && format.intervalDenominator != 0; }

double SecondsPerFrame(const VideoFormat& format) {
    return double(format.intervalNumerator) / double(format.intervalDenominator);
}

std::uint64_t Distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::size_t ChooseNearestFormat(const std::vector<VideoFormat>& offered, const VideoFormat& wanted,
                                const VideoFormat& current) {
    VideoFormat target = wanted == VideoFormat() ? current : wanted;
    if (target.fourcc == 0) target.fourcc = current.fourcc;
    if (target.width == 0) target.width = current.width;
    if (target.height == 0) target.height = current.height;
    const bool intervalAsked = HasInterval(target);

    // The size: nearest among the offers of the pixel format.
    std::size_t sized = offered.size();
    std::uint64_t bestDistance = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < offered.size(); ++i) {
        if (offered[i].fourcc != target.fourcc) continue;
        const std::uint64_t distance =
            Distance(offered[i].width, target.width) + Distance(offered[i].height, target.height);
        if (distance < bestDistance) {
            bestDistance = distance;
            sized = i;
        }
    }
    if (sized == offered.size()) return sized;
    const std::uint32_t width = offered[sized].width, height = offered[sized].height;

    // The interval, among the offers of that format and size.
    std::size_t chosen = offered.size();
    bool chosenHasRate = false;
    double bestScore = 0;
    for (std::size_t i = sized; i < offered.size(); ++i) {
        const VideoFormat& format = offered[i];
        if (format.fourcc != target.fourcc || format.width != width || format.height != height) continue;
        if (!HasInterval(format)) {
            if (chosen == offered.size()) chosen = i;  // only when no offer at this size has a rate
            continue;
        }
        double score;
        if (intervalAsked) {
            score = std::fabs(SecondsPerFrame(format) - SecondsPerFrame(target));
        } else if (width == current.width && height == current.height && format.fourcc == current.fourcc &&
                   HasInterval(current) &&
                   std::uint64_t(format.intervalNumerator) * current.intervalDenominator ==
                       std::uint64_t(current.intervalNumerator) * format.intervalDenominator) {
            score = -1;  // the device's current rate comes first
        } else {
            score = SecondsPerFrame(format);  // else the fastest
        }
        if (!chosenHasRate || score < bestScore) {
            chosenHasRate = true;
            bestScore = score;
            chosen = i;
        }
    }
    return chosen;
}

std::string ListPixelFormats(const std::vector<VideoFormat>& offered) {
    std::string text;
    std::set<std::uint32_t> listed;
    for (const VideoFormat& format : offered) {
        if (!listed.insert(format.fourcc).second) continue;
        text += (text.empty() ? "" : ", ") + FourccToText(format.fourcc);
    }
    return text.empty() ? "none" : text;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

// The options every camera session reads (frame and time limits, the stall
// timeout) and the text of a video format, shared by the platforms' sessions.
#include "camera/CameraOptions.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "support/CaptureError.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

std::int64_t ParseSecondsUs(const OptionContext& context, const std::string& key, const std::string& value) {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so "2.5s" leaves `end` short of the
    // terminator and is refused, as are "inf" and "nan". The cap of 1e9 seconds keeps the product
    // below at 1e15, well inside 64 bits.
    if (value.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 || seconds > 1e9) {
        RaiseBadOption(context, key, value, "a number of seconds above 0, such as 2.5");
    }
    // The conversion truncates: 0.0000001 s is 0.1 us and would become 0, which StreamLimits reads
    // as no limit for the duration. The floor of 1 prevents that.
    return std::max<std::int64_t>(1, std::int64_t(seconds * 1e6));
}

}  // namespace

void RaiseBadOption(const OptionContext& context, const std::string& key, const std::string& value,
                    const std::string& expected) {
    RaiseCaptureError(context.session + " session on " + context.device + ": option " + key + "=" + value +
                      " is invalid: expected " + expected);
}

std::uint64_t ParseCountOption(const OptionContext& context, const std::string& key, const std::string& value,
                               std::uint64_t low, std::uint64_t high) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good value.
    errno = 0;
    const unsigned long long number = std::strtoull(value.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps, turning "-1" into 18446744073709551615, hence the
    // check of the first character.
    if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || number < low || number > high) {
        RaiseBadOption(context, key, value,
                       "a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    }
    return number;
}

bool ParseLimitOption(const OptionContext& context, const std::string& key, const std::string& value,
                      StreamLimits& limits) {
    if (key == "frames") {
        // Starts at 1 because 0 stands for no limit. A bad value throws before the assignment, so
        // `limits` keeps its old content.
        limits.frames = ParseCountOption(context, key, value, 1, UINT64_MAX);
    } else if (key == "seconds") {
        limits.durationUs = ParseSecondsUs(context, key, value);
    } else if (key == "stall-seconds") {
        limits.stallUs = ParseSecondsUs(context, key, value);
    } else {
        return false;
    }
    return true;
}

std::string DescribeVideoFormat(const VideoFormat& format) {
    std::ostringstream text;
    text << FourccToText(format.fourcc) << " " << format.width << "x" << format.height;
    if (format.intervalNumerator != 0 && format.intervalDenominator != 0) {
        // The interval is seconds per frame, so the rate is its inverse: 1001/30000 gives 29.97 at
        // the stream's default six significant digits.
        const double rate = double(format.intervalDenominator) / format.intervalNumerator;
        text << " at " << rate << " fps";
    }
    return text.str();
}

std::string SecondsText(std::int64_t us) {
    std::ostringstream text;
    text << double(us) / 1e6;
    return text.str();
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

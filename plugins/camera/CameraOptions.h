// The options every camera session reads (frame and time limits, the stall
// timeout) and the text of a video format, shared by the platforms' sessions.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The limits of one streaming run.
struct StreamLimits {
    static constexpr double kDefaultStallSeconds = 5.0;

    std::uint64_t frames = 0;     // end as Completed after this many frames; 0: no limit
    std::int64_t durationUs = 0;  // end as Completed after this long; 0: no limit
    std::int64_t stallUs = std::int64_t(kDefaultStallSeconds * 1e6);  // fail when no frame comes for this long
};

// Names the session and its device in option errors: "V4L2 session on /dev/video0".
struct OptionContext {
    std::string session;
    std::string device;
};

// Reads the limit options into `limits`: frames (a whole number from 1),
// seconds and stall-seconds (decimal seconds above 0). Returns false, with
// `limits` unchanged, when `key` is none of them. Throws CaptureException
// naming the session, the device, the option and what it expects when the
// value is invalid. Any thread.
bool ParseLimitOption(const OptionContext& context, const std::string& key, const std::string& value,
                      StreamLimits& limits);

// The value of a whole-number option from `low` to `high`; throws
// CaptureException as ParseLimitOption does. Any thread.
std::uint64_t ParseCountOption(const OptionContext& context, const std::string& key, const std::string& value,
                               std::uint64_t low, std::uint64_t high);

// Throws CaptureException: option `key`=`value` is invalid, `expected` says
// what would be valid.
[[noreturn]] void RaiseBadOption(const OptionContext& context, const std::string& key, const std::string& value,
                                 const std::string& expected);

// "MJPG 1280x720 at 30 fps" (the rate only when the interval is known).
// Never fails but for std::bad_alloc; any thread.
std::string DescribeVideoFormat(const VideoFormat& format);

// Microseconds as decimal seconds ("0.4"), for messages.
std::string SecondsText(std::int64_t us);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

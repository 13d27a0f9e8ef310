// Frame numbers and capture times for a stream whose samples carry times but
// no frame counter (Media Foundation's): a sample's number is the count of
// frame intervals since the first one, so a gap in the numbers is frames the
// device dropped.
#pragma once

#include <cstdint>

#include "interfaces/VideoFormat.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Not thread-safe: the session's thread owns it.
class SampleTimeline {
public:
    // Where a sample goes.
    struct Place {
        // 0 for the first sample; the nearest count of frame intervals after
        // it, at least one more than the previous sample's. Counts samples
        // when the interval is unknown.
        std::uint64_t sequence = 0;
        // Frames missing between the previous sample and this one.
        std::uint64_t missed = 0;
        // The sample's time moved onto the caller's clock: the first sample
        // is at the time it was read, the others as far after it as their
        // sample times say; a sample whose time is before the first one's is
        // at the time it was read.
        std::int64_t timestampUs = 0;
    };

    // `format` gives the frame interval (zero: unknown).
    explicit SampleTimeline(const VideoFormat& format) { SetInterval(format); }

    // The next sample, with its time in 100 ns units of the device's clock and
    // the time it was read in microseconds of the caller's clock. Never fails.
    Place Next(std::int64_t sampleTime, std::int64_t readUs);

    // A new frame interval (the device changed its format): the numbers go on
    // from the last sample, counted in the new interval.
    void SetInterval(const VideoFormat& format);

private:
    double interval = 0;  // in 100 ns; 0: unknown
    bool started = false;
    // The sample the count starts from: its time and number, and the first
    // sample's times, which place all timestamps.
    std::int64_t baseTime = 0;
    std::uint64_t baseSequence = 0;
    std::int64_t firstTime = 0;
    std::int64_t firstUs = 0;
    std::int64_t lastTime = 0;
    std::uint64_t lastSequence = 0;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

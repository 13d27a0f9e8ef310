// Frame numbers and capture times for a stream whose samples carry times but
// no frame counter.
#include "camera/SampleTimeline.h"

#include <cmath>

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Places each sample by its distance in time from a base sample, while numbers rise by at least
// one per call; SetInterval moves that base to the last sample, so old intervals are not recounted
// in the new unit.
SampleTimeline::Place SampleTimeline::Next(std::int64_t sampleTime, std::int64_t readUs) {
    Place place;
    if (!started) {
        started = true;
        baseTime = firstTime = lastTime = sampleTime;
        baseSequence = lastSequence = 0;
        firstUs = readUs;
        place.timestampUs = readUs;
        return place;
    }
    std::uint64_t sequence = lastSequence + 1;
    if (interval > 0 && sampleTime >= baseTime) {
        // At 30 frames per second the interval is about 333333. A sample 1000000 after a base
        // numbered 0 gets number 3; if the previous was 1, one frame is missed.
        const std::uint64_t counted =
            baseSequence + std::uint64_t(std::llround(double(sampleTime - baseTime) / interval));
        if (counted > sequence) sequence = counted;
    }
    place.sequence = sequence;
    place.missed = sequence - lastSequence - 1;
    place.timestampUs = sampleTime >= firstTime ? firstUs + (sampleTime - firstTime) / 10 : readUs;
    lastSequence = sequence;
    lastTime = sampleTime;
    return place;
}

void SampleTimeline::SetInterval(const VideoFormat& format) {
    interval = format.intervalNumerator != 0 && format.intervalDenominator != 0
                   ? 1e7 * double(format.intervalNumerator) / double(format.intervalDenominator)
                   : 0;
    baseTime = lastTime;
    baseSequence = lastSequence;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

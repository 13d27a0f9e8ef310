// The frame counts of one camera streaming run, the progress they make and the
// descriptions the run ends with, shared by the platforms' sessions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "interfaces/SessionProgress.h"
#include "interfaces/VideoFormat.h"
#include "support/CaptureSession.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Used by the session's thread only, during its run.
class FrameTally {
public:
    // `session` names the implementation ("V4L2"), `source` the device (its
    // node or link); `framesWanted` is the frame limit, 0 for none.
    FrameTally(std::string session, std::string source, std::uint64_t framesWanted);

    // A frame of `bytes` bytes handed to the observers.
    void CountDelivered(std::size_t bytes);
    // Frames the device lost, or that could not be passed on.
    void CountDropped(std::uint64_t frames = 1);
    // Reports the progress to `context`. SessionProgress has no field for
    // dropped frames: a change of their count shows as "N frames dropped" in
    // currentItem.
    void Report(SessionContext& context);

    std::uint64_t Delivered() const { return delivered; }
    // True once the frame limit is reached; never without a limit.
    bool LimitReached() const { return framesWanted != 0 && delivered >= framesWanted; }

    // The end of a run that reached a limit or was stopped: "V4L2 session
    // completed: 12 frames of MJPG 640x480 at 30 fps from /dev/video0 in 0.4 s,
    // 0 dropped". Never fails but for std::bad_alloc.
    SessionResult End(SessionState state, const std::string& how, const VideoFormat& format,
                      std::int64_t elapsedUs) const;
    // A failed run: "V4L2 camera /dev/video0: WHAT (after 12 frames ...)".
    SessionResult Fail(const std::string& what, const VideoFormat& format, std::int64_t elapsedUs) const;

private:
    std::string Summary(const VideoFormat& format, std::int64_t elapsedUs) const;

    const std::string session;
    const std::string source;
    const std::uint64_t framesWanted;
    SessionProgress progress;
    std::uint64_t delivered = 0, dropped = 0, reportedDropped = 0;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

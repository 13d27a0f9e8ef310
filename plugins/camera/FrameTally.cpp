// The frame counts of a camera streaming run and the texts they end in.
#include "camera/FrameTally.h"

#include "camera/CameraOptions.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

FrameTally::FrameTally(std::string session, std::string source, std::uint64_t framesWanted)
    : session(std::move(session)), source(std::move(source)), framesWanted(framesWanted) {
    // The limit doubles as the progress total, so a run without a limit reports a total of 0.
    progress.itemsTotal = framesWanted;
}

void FrameTally::CountDelivered(std::size_t bytes) {
    ++delivered;
    // Set from the count rather than raised apart, so the reported progress and the texts of End
    // and Fail agree.
    progress.itemsDone = delivered;
    progress.bytesDone += bytes;
}

void FrameTally::CountDropped(std::uint64_t frames) { dropped += frames; }

void FrameTally::Report(SessionContext& context) {
    // The text is rebuilt only when the count has moved since the last report. Both counts start
    // at 0, so a run without drops leaves currentItem alone; after a drop the text stays in later
    // reports, because progress is kept between calls.
    if (dropped != reportedDropped) {
        reportedDropped = dropped;
        progress.currentItem = std::to_string(dropped) + " frames dropped";
    }
    context.ReportProgress(progress);
}

std::string FrameTally::Summary(const VideoFormat& format, std::int64_t elapsedUs) const {
    // Only exactly 1 takes the singular: "1 frame of", but "0 frames of".
    return std::to_string(delivered) + (delivered == 1 ? " frame" : " frames") + " of " + DescribeVideoFormat(format) +
           " from " + source + " in " + SecondsText(elapsedUs) + " s, " + std::to_string(dropped) + " dropped";
}

SessionResult FrameTally::End(SessionState state, const std::string& how, const VideoFormat& format,
                              std::int64_t elapsedUs) const {
    return {state, session + " session " + how + ": " + Summary(format, elapsedUs)};
}

SessionResult FrameTally::Fail(const std::string& what, const VideoFormat& format, std::int64_t elapsedUs) const {
    return {SessionState::Failed,
            session + " camera " + source + ": " + what + " (after " + Summary(format, elapsedUs) + ")"};
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

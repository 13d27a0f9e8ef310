// What grabix-capture prints: a camera's formats, a capture's progress and
// its end, as text for people or as JSON lines.
#pragma once

#include <string>
#include <vector>

#include "FrameWriter.h"
#include "interfaces/DeviceInfo.h"
#include "interfaces/SessionState.h"
#include "interfaces/VideoFormat.h"
#include "tools/common/Progress.h"

namespace Vornet::Grabix::CaptureTool {

// Prints the formats on standard output: a table with one row per pixel
// format and size and its frame rates, or one JSON object per format, size
// and interval ({"event":"format",...}). Throws Tools::WriteError.
void PrintFormats(const DeviceInfo& camera, const std::vector<VideoFormat>& formats, bool json);

// Shows a capture's progress (frames, rate, drops): a line redrawn on a
// terminal, plain lines on other standard errors, JSON lines
// ({"event":"progress",...}) on standard output with `json`. One thread.
// Throws Tools::WriteError.
class CaptureReport {
public:
    CaptureReport(bool json, std::uint64_t frameLimit);
    void Started(const DeviceInfo& camera, const VideoFormat& format, const std::string& destination);
    void Progress(const WriterFigures& figures);
    // The last figures, then the end: the description on standard error (on
    // standard output as {"event":"ended",...} with json).
    void Ended(const WriterFigures& figures, SessionState state, const std::string& description);

private:
    Tools::ProgressValues Values(const WriterFigures& figures) const;

    const bool json;
    const std::uint64_t frameLimit;
    Tools::ProgressDisplay display;
    Tools::ProgressDisplay::Clock::time_point lastJson{};
};

// "MJPG 640x480 at 30 fps"
std::string DescribeFormat(const VideoFormat& format);

}  // namespace Vornet::Grabix::CaptureTool

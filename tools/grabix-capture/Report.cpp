// What grabix-capture prints: a camera's formats, a capture's progress and
// its end, as text for people or as JSON lines.
#include "Report.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "tools/common/JsonLines.h"
#include "tools/common/Output.h"
#include "tools/common/Text.h"

namespace Vornet::Grabix::CaptureTool {

namespace {

// Turns a camera's formats and a capture's figures into output along one of two routes. With json,
// one object per line goes to standard output. Without it, the format table goes to standard
// output, while the start, progress and end go to standard error. A capture calls Started once,
// Progress repeatedly and Ended last; the text route of the latter two shapes its figures through
// Values for the shared display.
double Rate(const VideoFormat& format) {
    // The interval is the time per frame as a fraction, so the rate is its inverse: 1/30 gives
    // 30.0. The cast keeps the division out of integers, and a zero numerator yields 0.0, which
    // stands for an unknown rate.
    return format.intervalNumerator == 0 ? 0.0 : double(format.intervalDenominator) / format.intervalNumerator;
}

std::string RateText(double fps) {
    char text[32];
    // Three significant digits without trailing zeros: 7.5 stays "7.5", 59.94 becomes "59.9", and
    // 29.97 reads "30".
    std::snprintf(text, sizeof text, "%.3g", fps);
    return text;
}

}  // namespace

std::string DescribeFormat(const VideoFormat& format) {
    std::string text =
        FourccToText(format.fourcc) + " " + std::to_string(format.width) + "x" + std::to_string(format.height);
    // A zero on either side gives no usable rate, so the text then ends after the size, as in
    // "MJPG 640x480".
    if (format.intervalNumerator != 0 && format.intervalDenominator != 0)
        text += " at " + RateText(Rate(format)) + " fps";
    return text;
}

void PrintFormats(const DeviceInfo& camera, const std::vector<VideoFormat>& formats, bool json) {
    Tools::OutputStream& out = Tools::StandardOutput();
    if (json) {
        for (const VideoFormat& format : formats) {
            Tools::Json line;
            line["event"] = "format";
            line["device"] = camera.path;
            line["fourcc"] = FourccToText(format.fourcc);
            line["width"] = format.width;
            line["height"] = format.height;
            // The exact fraction goes out beside fps, which is a rounded double and 0.0 when the
            // numerator is zero.
            line["interval"] = {{"numerator", format.intervalNumerator}, {"denominator", format.intervalDenominator}};
            line["fps"] = Rate(format);
            Tools::WriteJsonLine(out, line);
        }
        return;
    }
    std::ostringstream text;
    text << Tools::EscapeText(camera.name) << " (" << Tools::EscapeText(camera.path) << ")\n";
    if (formats.empty())
        text << "  no formats offered\n";
    else
        text << "  FORMAT  SIZE         FRAME RATES (fps)\n";
    // One row per pixel format and size, in the device's order.
    for (std::size_t i = 0; i < formats.size();) {
        const VideoFormat& first = formats[i];
        std::string rates;
        // This loop does all the advancing of i. Its first pass compares the entry with itself, so
        // i moves at least once and the outer loop ends. Only neighbours merge: 640x480 at 1/30
        // and 1/15 followed by 1280x720 gives one row "30, 15" and leaves i at the third entry,
        // but a size that returns later gets a second row.
        for (; i < formats.size() && formats[i].fourcc == first.fourcc && formats[i].width == first.width &&
               formats[i].height == first.height;
             ++i) {
            // The continue still runs ++i. When every interval of the group is skipped, rates
            // stays empty and the row says "unknown".
            if (formats[i].intervalNumerator == 0) continue;
            rates += (rates.empty() ? "" : ", ") + RateText(Rate(formats[i]));
        }
        // Only the two padded columns pass through the fixed buffer, where snprintf cuts what does
        // not fit. The rate list can be of any length, so it is appended outside it. The widths 6
        // and 11 match the header line above.
        char row[96];
        std::snprintf(row, sizeof row, "  %-6s  %-11s  ", FourccToText(first.fourcc).c_str(),
                      (std::to_string(first.width) + "x" + std::to_string(first.height)).c_str());
        text << row << (rates.empty() ? "unknown" : rates) << "\n";
    }
    out.Write(text.str());
}

// A frameLimit of 0 means no limit, and Values then leaves out the "/N" part.
CaptureReport::CaptureReport(bool json, std::uint64_t frameLimit)
    : json(json),
      frameLimit(frameLimit),
      display(Tools::StandardError(), Tools::ProgressDisplay::StyleFor(Tools::StandardError())) {}

void CaptureReport::Started(const DeviceInfo& camera, const VideoFormat& format, const std::string& destination) {
    if (json) {
        Tools::Json line;
        line["event"] = "started";
        line["device"] = camera.path;
        line["name"] = camera.name;
        line["fourcc"] = FourccToText(format.fourcc);
        line["width"] = format.width;
        line["height"] = format.height;
        line["fps"] = Rate(format);
        line["destination"] = destination;
        Tools::WriteJsonLine(Tools::StandardOutput(), line);
        return;
    }
    Tools::StandardError().Write("grabix-capture: " + Tools::EscapeText(camera.name) + " (" +
                                 Tools::EscapeText(camera.path) + "): " + DescribeFormat(format) + " into " +
                                 Tools::EscapeText(destination) + "\n");
}

// With 120 frames, a limit of 300, 30 fps and 2 drops, the item text is "120/300 frames, 30 fps, 2
// dropped", followed by the last file's name once there is one.
Tools::ProgressValues CaptureReport::Values(const WriterFigures& figures) const {
    Tools::ProgressValues values;
    values.bytesDone = figures.bytes;
    // Frames go into the text rather than the item count: the display starts a
    // new line for every new item, which is one per frame here.
    values.currentItem = std::to_string(figures.frames) +
                         (frameLimit ? "/" + std::to_string(frameLimit) : std::string()) + " frames, " +
                         RateText(figures.fps) + " fps, " + std::to_string(figures.dropped) + " dropped" +
                         (figures.lastFile.empty() ? "" : ", " + figures.lastFile);
    return values;
}

void CaptureReport::Progress(const WriterFigures& figures) {
    if (!json) {
        display.Update(Values(figures));
        return;
    }
    const auto now = Tools::ProgressDisplay::Clock::now();
    // A skipped call leaves lastJson alone, so the second counts from the last line written: after
    // a line at 0 ms, a call at 400 ms is dropped and one at 1000 ms is printed. The text route
    // has no such limit here.
    if (now - lastJson < std::chrono::seconds(1)) return;
    lastJson = now;
    Tools::Json line;
    line["event"] = "progress";
    line["frames"] = figures.frames;
    line["dropped"] = figures.dropped;
    line["bytes"] = figures.bytes;
    line["fps"] = figures.fps;
    line["last-file"] =
        Tools::OptionalJson(figures.lastFile.empty() ? std::nullopt : std::optional<std::string>(figures.lastFile));
    Tools::WriteJsonLine(Tools::StandardOutput(), line);
}

// The json record repeats the counters because the one-second limit in Progress may have held back
// the latest ones.
void CaptureReport::Ended(const WriterFigures& figures, SessionState state, const std::string& description) {
    if (json) {
        Tools::Json line;
        line["event"] = "ended";
        line["state"] = ToText(state);
        line["frames"] = figures.frames;
        line["dropped"] = figures.dropped;
        line["bytes"] = figures.bytes;
        line["fps"] = figures.fps;
        line["description"] = description;
        line["write-error"] =
            Tools::OptionalJson(figures.error.empty() ? std::nullopt : std::optional<std::string>(figures.error));
        Tools::WriteJsonLine(Tools::StandardOutput(), line);
        return;
    }
    // Finish comes first because the end text goes to the same stream and must follow the last
    // figures.
    display.Finish(Values(figures));
    std::string text = "grabix-capture: " + std::string(ToText(state)) + ": " + Tools::EscapeText(description) + "\n";
    // The writer's error is kept apart from the session's state, so this line can follow any
    // state, even a completed one.
    if (!figures.error.empty()) text += "grabix-capture: " + Tools::EscapeText(figures.error) + "\n";
    Tools::StandardError().Write(text);
}

}  // namespace Vornet::Grabix::CaptureTool

// What grabix-import prints: the recording list, progress and the end, as
// text for people or as JSON lines.
#include "Report.h"

#include <cstdio>
#include <string>

#include "tools/common/JsonLines.h"
#include "tools/common/Output.h"
#include "tools/common/Terminal.h"
#include "tools/common/Text.h"

namespace Vornet::Grabix::ImportTool {

namespace {

// Prints a card's recordings, then an import's progress and end. Json records and the recordings
// table go to standard output; progress and end as text go to standard error. Progress is called
// at every poll, often with nothing new, so it remembers the previous values and drops repeats
// from the json output. Ended sends the final values down the same path before it reports the end.
Tools::ProgressValues ValuesOf(const SessionProgress& progress) {
    // The values are matched by position, so their order must follow the field order of
    // ProgressValues.
    return {progress.bytesDone, progress.bytesTotal, progress.itemsDone, progress.itemsTotal, progress.currentItem};
}

std::string Pad(std::string text, std::size_t width) {
    // Text already at or over the width is returned whole, not cut. The test also keeps the
    // unsigned subtraction from wrapping round.
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

void PrintRecordings(const std::vector<Recording>& recordings, bool json) {
    Tools::OutputStream& out = Tools::StandardOutput();
    if (json) {
        for (const Recording& recording : recordings) {
            Tools::Json line;
            line["event"] = "recording";
            line["id"] = recording.id;
            line["startTime"] = recording.startTime.empty() ? Tools::Json() : Tools::Json(recording.startTime);
            line["durationMs"] = recording.durationMs;
            line["bytes"] = recording.bytes;
            line["clips"] = recording.files.size();
            line["files"] = recording.files;
            Tools::WriteJsonLine(out, line);
        }
        return;
    }
    // The widths 8, 21, 10 and 12 are repeated in the rows below; change them together or the
    // columns drift apart.
    std::string text = Pad("ID", 8) + Pad("START", 21) + Pad("DURATION", 10) + Pad("SIZE", 12) + "CLIPS\n";
    std::uint64_t bytes = 0;
    for (const Recording& recording : recordings) {
        // Dividing by 1000.0 keeps fractions of a second: 1500 ms is passed on as 1.5.
        text += Pad(Tools::EscapeText(recording.id), 8) +
                Pad(recording.startTime.empty() ? "-" : Tools::EscapeText(recording.startTime), 21) +
                Pad(Tools::FormatDuration(recording.durationMs / 1000.0), 10) +
                Pad(Tools::FormatBytes(recording.bytes), 12) + std::to_string(recording.files.size()) + "\n";
        bytes += recording.bytes;
    }
    // An empty list still prints the header and "0 recordings", whereas json then prints nothing.
    text += std::to_string(recordings.size()) + " recordings, " + Tools::FormatBytes(bytes) + "\n";
    out.Write(text);
}

// The display is made in both modes, but only text mode feeds it.
ImportReport::ImportReport(bool json)
    : json(json),
      display(Tools::StandardError(), Tools::ProgressDisplay::StyleFor(Tools::StandardError()),
              Tools::ProgressDisplay::Clock::now(), std::chrono::seconds(5),
              Tools::TerminalColumns(Tools::StandardError().Fd())) {}

void ImportReport::Progress(const SessionProgress& progress) {
    // This must be worked out before last is overwritten. The any flag makes the first call count
    // even if its values equal a default SessionProgress. The totals are not compared: a new
    // bytesTotal alone prints no json line, while bytesDone going from 0 to 4096 does.
    const bool changed = !any || progress.bytesDone != last.bytesDone || progress.itemsDone != last.itemsDone ||
                         progress.currentItem != last.currentItem;
    last = progress;
    any = true;
    if (!json) {
        display.Update(ValuesOf(progress));
        return;
    }
    if (!changed) return;
    Tools::Json line;
    line["event"] = "progress";
    line["bytesDone"] = progress.bytesDone;
    line["bytesTotal"] = progress.bytesTotal;
    line["itemsDone"] = progress.itemsDone;
    line["itemsTotal"] = progress.itemsTotal;
    line["currentItem"] = progress.currentItem;
    Tools::WriteJsonLine(Tools::StandardOutput(), line);
}

void ImportReport::Ended(const SessionProgress& progress, SessionState state, const std::string& description) {
    if (json) {
        // Going through Progress writes the final values only if they differ from the last line,
        // so "ended" follows an up-to-date progress record without a duplicate.
        Progress(progress);
        Tools::Json line;
        line["event"] = "ended";
        line["state"] = ToText(state);
        line["description"] = description;
        Tools::WriteJsonLine(Tools::StandardOutput(), line);
        return;
    }
    display.Finish(ValuesOf(progress));
    // Any state other than Completed or Stopped reads "failed" here, while the json record carries
    // the state's own text.
    const char* what = state == SessionState::Completed ? "done"
                       : state == SessionState::Stopped ? "stopped"
                                                        : "failed";
    Tools::StandardError().Write(std::string("grabix-import: ") + what + ": " + description + "\n");
}

}  // namespace Vornet::Grabix::ImportTool

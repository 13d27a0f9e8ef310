// What grabix-import prints: the recording list, progress and the end, as
// text for people or as JSON lines.
#pragma once

#include <vector>

#include "interfaces/Recording.h"
#include "interfaces/SessionProgress.h"
#include "interfaces/SessionState.h"
#include "tools/common/Progress.h"

namespace Vornet::Grabix::ImportTool {

// Prints the recordings on standard output: a table, or one JSON object per
// recording ({"event":"recording","id",...}). Throws Tools::WriteError.
void PrintRecordings(const std::vector<Recording>& recordings, bool json);

// Shows an import's progress: a bar on a terminal, plain lines on other
// standard errors, JSON lines ({"event":"progress",...}) on standard output
// with `json`. One thread. Throws Tools::WriteError.
class ImportReport {
public:
    explicit ImportReport(bool json);
    void Progress(const SessionProgress& progress);
    // The last progress, then the end: the description on standard error (on
    // standard output as {"event":"ended",...} with json).
    void Ended(const SessionProgress& progress, SessionState state, const std::string& description);

private:
    const bool json;
    Tools::ProgressDisplay display;
    SessionProgress last;
    bool any = false;
};

}  // namespace Vornet::Grabix::ImportTool

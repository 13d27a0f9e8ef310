// The report and the follow events as text for people. Every name, path and
// message from plug-ins, devices and the file system is escaped, so that none
// can start a line of its own or drive the terminal.
#pragma once

#include <string>

#include "tools/grabix-probe/Follow.h"
#include "tools/grabix-probe/Report.h"

namespace Vornet::Grabix::Probe {

// The whole report, lines ending in newlines.
std::string TextReport(const Report& report);

// "Following device changes until Ctrl-C:" or "... for SECONDS s:", with newline.
std::string TextFollowHeading(const std::optional<std::string>& followText);

// One event line with newline: "TIME  arrived  camera monitor 'X': ID  NAME  PATH".
std::string TextEvent(const DeviceEvent& event);

}  // namespace Vornet::Grabix::Probe

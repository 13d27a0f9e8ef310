// The report and the follow events as JSON (docs/PROBE.md gives the schema).
#pragma once

#include "tools/common/JsonLines.h"
#include "tools/grabix-probe/Follow.h"
#include "tools/grabix-probe/Report.h"

namespace Vornet::Grabix::Probe {

// Bumped whenever a field of the JSON report changes meaning or goes away.
inline constexpr int kJsonSchemaVersion = 1;

// The report document, keys in the documented order.
Tools::Json JsonReport(const Report& report);

// One event object of --json --follow.
Tools::Json JsonEvent(const DeviceEvent& event);

}  // namespace Vornet::Grabix::Probe

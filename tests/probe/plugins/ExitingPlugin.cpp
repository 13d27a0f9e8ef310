// Scenario plug-in "exiting" (GrabixCamera): its static constructor ends the
// process that loads it, as a plug-in that calls exit() while loading would.
#include <unistd.h>

#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"

namespace {

struct EndsTheProcess {
    EndsTheProcess() { _exit(ProbeScenario::kExitingStatus); }
};
const EndsTheProcess endsTheProcess;

}  // namespace

GRABIX_PLUGIN("ProbeExiting", /*registrator*/) {}

// Scenario plug-in "unresolved" (GrabixCamera): needs a function that nothing
// defines, so the dynamic loader cannot open it.
#include "interfaces/PluginEntry.h"

extern "C" void ProbeNowhereToBeFound();

GRABIX_PLUGIN("ProbeUnresolved", /*registrator*/) { ProbeNowhereToBeFound(); }

// Scenario library "mixed" (GrabixCamcorder): opens, but has no entry point.
#include "foundation/Export.h"

extern "C" GRABIX_EXPORT int ProbeNotAnEntryPoint() { return 0; }

// A plain plug-in that registers one camera and one AVCHD monitor named after
// the slot it is built for (REL_PLUGIN_NAME), so a scenario can show that the
// plug-ins beside a broken one still load.
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::ReliabilityTests;

extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    const Slot slot = SlotOf(REL_PLUGIN_NAME);
    Ledger().entriesStarted[slot].fetch_add(1);
    registrator->RegisterCameraMonitorCreator(REL_PLUGIN_NAME "Monitor",
                                              CountedMonitorCreator(REL_PLUGIN_NAME "Monitor"));
    registrator->RegisterAVCHDMonitorCreator(REL_PLUGIN_NAME "Tape", CountedMonitorCreator(REL_PLUGIN_NAME "Tape"));
    Ledger().entriesFinished[slot].fetch_add(1);
}

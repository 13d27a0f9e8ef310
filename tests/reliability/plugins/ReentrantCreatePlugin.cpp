// A plug-in that calls CaptureFactory::Create from its own entry point. With
// REL_CATCH_REFUSAL 0 it registers one monitor and lets the refusal escape;
// with 1 it catches the refusal, counts it and registers as usual.
#include "CaptureFactory/CaptureFactory.h"
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::ReliabilityTests;

extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
#if REL_CATCH_REFUSAL
    try {
        CaptureFactory::Create();
    } catch (const CaptureException&) {
        Ledger().refusedCreates.fetch_add(1);
    }
    registrator->RegisterAVCHDMonitorCreator("AfterReentry", CountedMonitorCreator("AfterReentry"));
#else
    registrator->RegisterCameraMonitorCreator("BeforeReentry", CountedMonitorCreator("BeforeReentry"));
    CaptureFactory::Create();
    registrator->RegisterCameraMonitorCreator("NeverReached", CountedMonitorCreator("NeverReached"));
#endif
}

// A plug-in that registers empty creators of every kind (first, so that they
// also land under the DEFAULT name), then one monitor creator that works.
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::ReliabilityTests;

extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    registrator->RegisterCameraMonitorCreator("Hollow", MonitorCreator());
    registrator->RegisterCameraMonitorCreator("Solid", CountedMonitorCreator("Solid"));
    registrator->RegisterAVCHDMonitorCreator("Hollow", MonitorCreator());
    registrator->RegisterCameraCaptureSessionCreator("Hollow", SessionCreator());
    registrator->RegisterAVCHDCaptureSessionCreator("Hollow", SessionCreator());
    registrator->RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorCreator());
    registrator->RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorCreator());
}

// A plug-in that needs its private library (PrivateLibrary.cpp) beside it.
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"

extern "C" int GrabixRelPrivateAnswer();

extern "C" GRABIX_EXPORT void Registrator(Vornet::Grabix::ICaptureFactoryRegistrator* registrator) {
    if (GrabixRelPrivateAnswer() == 42) {
        registrator->RegisterCameraMonitorCreator(
            "PrivateMonitor", Vornet::Grabix::ReliabilityTests::CountedMonitorCreator("PrivateMonitor"));
    }
}

// A plug-in that registers REL_MANY_NAMES camera monitor, AVCHD monitor and
// camera session names, every camera monitor name twice (the second creator is
// dropped by the factory).
#include <string>

#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::ReliabilityTests;

extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    for (int i = 0; i < REL_MANY_NAMES; ++i) {
        const std::string name = "Many" + std::to_string(i);
        registrator->RegisterCameraMonitorCreator(name, CountedMonitorCreator(name));
        registrator->RegisterAVCHDMonitorCreator(name, CountedMonitorCreator(name));
        registrator->RegisterCameraCaptureSessionCreator(name, CountedSessionCreator(name));
    }
    for (int i = 0; i < REL_MANY_NAMES; ++i) {
        const std::string name = "Many" + std::to_string(i);
        registrator->RegisterCameraMonitorCreator(name, CountedMonitorCreator("Second" + name));
    }
}

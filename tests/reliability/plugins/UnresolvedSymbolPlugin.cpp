// A plug-in that needs a function nobody defines: the loader cannot open it.
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

using namespace Vornet::Grabix;

extern "C" void GrabixRelNowhereToBeFound(ICaptureFactoryRegistrator* registrator);

extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    GrabixRelNowhereToBeFound(registrator);
}

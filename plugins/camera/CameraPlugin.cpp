// The GrabixCamera plug-in: registers this platform's camera monitor and
// camera session ("V4L2" on Linux, "MediaFoundation" on Windows), each the
// DEFAULT one as the first registered.
#include "camera/CameraPlatform.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/PluginEntry.h"

GRABIX_PLUGIN("GrabixCamera", registrator) {
    if (!registrator) return;
    using namespace Vornet::Grabix::Plugins;
    registrator->RegisterCameraMonitorCreator(kCameraImplementationName, &CreateCameraMonitor);
    registrator->RegisterCameraCaptureSessionCreator(kCameraImplementationName, &CreateCameraSession);
}

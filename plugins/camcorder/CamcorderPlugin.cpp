// The GrabixCamcorder plug-in: registers the "AVCHD" monitor and import session.
#include <memory>

#include "camcorder/AvchdImportSession.h"
#include "camcorder/AvchdVolumes.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/PluginEntry.h"
#include "support/DeviceMonitor.h"

namespace {

using namespace Vornet::Grabix;

// Reads the settings from the environment on the creating thread; throws
// CaptureException when the volumes cannot be watched.
boost::intrusive_ptr<IDeviceMonitor> CreateAvchdMonitor(const boost::intrusive_ptr<IDeviceListener>& listener) {
    return Plugins::DeviceMonitor::Create("AVCHD", Plugins::CreateAvchdVolumeSource(), listener);
}

}  // namespace

GRABIX_PLUGIN("GrabixCamcorder", registrator) {
    if (!registrator) return;
    registrator->RegisterAVCHDMonitorCreator("AVCHD", &CreateAvchdMonitor);
    // The first session creator of the map: the factory also files it as DEFAULT.
    registrator->RegisterAVCHDCaptureSessionCreator("AVCHD", &Plugins::CreateAvchdImportSession);
}

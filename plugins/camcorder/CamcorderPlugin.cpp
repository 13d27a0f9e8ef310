// The GrabixCamcorder plug-in: registers the "AVCHD" monitor.
#include <memory>

#include "camcorder/AvchdVolumeSource.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "support/DeviceMonitor.h"

namespace {

using namespace Vornet::Grabix;

// Reads the settings from the environment on the creating thread; throws
// CaptureException when the mount table cannot be opened or watched.
boost::intrusive_ptr<IDeviceMonitor> CreateAvchdMonitor(const boost::intrusive_ptr<IDeviceListener>& listener) {
    return Plugins::DeviceMonitor::Create(
        "AVCHD", std::make_unique<Plugins::AvchdVolumeSource>(Plugins::AvchdSettings::FromEnvironment()), listener);
}

}  // namespace

extern "C" GRABIX_EXPORT void Registrator(Vornet::Grabix::ICaptureFactoryRegistrator* registrator) {
    if (!registrator) return;
    registrator->RegisterAVCHDMonitorCreator("AVCHD", &CreateAvchdMonitor);
}

// The GrabixCamera plug-in: registers the "V4L2" camera monitor and the
// "V4L2" camera session (the DEFAULT one, as the first registered).
#include <memory>

#include "camera/V4l2CameraSession.h"
#include "camera/V4l2DeviceSource.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/PluginEntry.h"
#include "support/DeviceMonitor.h"

namespace {

using namespace Vornet::Grabix;

// Reads the roots from the environment and chooses the source (udev or
// sysfs) on the creating thread; throws CaptureException when the sysfs
// source's device directory cannot be watched.
boost::intrusive_ptr<IDeviceMonitor> CreateV4l2Monitor(const boost::intrusive_ptr<IDeviceListener>& listener) {
    return Plugins::DeviceMonitor::Create("V4L2", Plugins::MakeV4l2DeviceSource(Plugins::V4l2Roots::FromEnvironment()),
                                          listener);
}

}  // namespace

GRABIX_PLUGIN("GrabixCamera", registrator) {
    if (!registrator) return;
    registrator->RegisterCameraMonitorCreator("V4L2", &CreateV4l2Monitor);
    registrator->RegisterCameraCaptureSessionCreator("V4L2", &Plugins::V4l2CameraSession::Create);
}

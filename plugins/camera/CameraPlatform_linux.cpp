// The camera monitor and session on Linux: "V4L2".
#include "camera/CameraPlatform.h"

#include "camera/V4l2CameraSession.h"
#include "camera/V4l2DeviceSource.h"
#include "support/DeviceMonitor.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

const char* const kCameraImplementationName = "V4L2";

// Chooses the source (udev or sysfs) for the roots in the environment; throws
// CaptureException when the sysfs source's device directory cannot be watched.
boost::intrusive_ptr<IDeviceMonitor> CreateCameraMonitor(const boost::intrusive_ptr<IDeviceListener>& listener) {
    return DeviceMonitor::Create(kCameraImplementationName, MakeV4l2DeviceSource(V4l2Roots::FromEnvironment()),
                                 listener);
}

boost::intrusive_ptr<ICaptureSession> CreateCameraSession(const CaptureSessionInitializer& initializer) {
    return V4l2CameraSession::Create(initializer);
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

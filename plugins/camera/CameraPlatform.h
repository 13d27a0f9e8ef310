// The camera monitor and camera session of this platform: "V4L2" on Linux,
// "MediaFoundation" on Windows.
#pragma once

#include "interfaces/ICaptureFactoryRegistrator.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The implementation name both register under.
extern const char* const kCameraImplementationName;

// The monitor creator: reads its settings from the environment on the
// creating thread; throws CaptureException when the platform's camera
// discovery cannot work at all. Any thread.
boost::intrusive_ptr<IDeviceMonitor> CreateCameraMonitor(const boost::intrusive_ptr<IDeviceListener>& listener);

// The session creator: throws CaptureException unless the initializer holds
// exactly one camera source this platform can open. Any thread.
boost::intrusive_ptr<ICaptureSession> CreateCameraSession(const CaptureSessionInitializer& initializer);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

// A plug-in whose creators all return null handles.
#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"

using namespace Vornet::Grabix;

// Registers creators that can be called but hand back an empty handle, for both monitor kinds,
// both session kinds and both aggregators. The call itself succeeds, so a null result shows up
// only when the returned handle is examined.
extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    // Stored as a MonitorCreator so that one callable serves both monitor registrations; it
    // captures nothing, so its copies share no state.
    const MonitorCreator noMonitor = [](const boost::intrusive_ptr<IDeviceListener>&) {
        return boost::intrusive_ptr<IDeviceMonitor>();
    };
    registrator->RegisterCameraMonitorCreator("Nothing", noMonitor);
    registrator->RegisterAVCHDMonitorCreator("Nothing", noMonitor);
    registrator->RegisterCameraCaptureSessionCreator(
        "Nothing", [](const CaptureSessionInitializer&) { return boost::intrusive_ptr<ICaptureSession>(); });
    registrator->RegisterAVCHDCaptureSessionCreator(
        "Nothing", [](const CaptureSessionInitializer&) { return boost::intrusive_ptr<ICaptureSession>(); });
    registrator->RegisterDeviceMonitorAggregatorCreator(
        [](const boost::intrusive_ptr<ICaptureFactory>&) { return boost::intrusive_ptr<IDeviceMonitor>(); });
    registrator->RegisterCameraCaptureSessionAggregatorCreator(
        [](const CaptureSessionInitializer&, const boost::intrusive_ptr<ICaptureFactory>&) {
            return boost::intrusive_ptr<ICaptureSession>();
        });
}

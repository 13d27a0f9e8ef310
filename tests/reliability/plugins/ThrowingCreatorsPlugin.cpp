// A plug-in whose creators throw: exceptions of several types (std::string is
// neither a std::exception nor a boost::exception), from every kind of creator,
// beside one monitor creator that works.
#include <stdexcept>
#include <string>

#include "foundation/Export.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"

using namespace Vornet::Grabix;
using namespace Vornet::Grabix::ReliabilityTests;

// Fills the registrator with creators that throw only when they are called, so the lambdas do
// nothing during registration itself. A monitor creator named "Steady", which returns normally,
// sits beside the failing ones.
extern "C" GRABIX_EXPORT void Registrator(ICaptureFactoryRegistrator* registrator) {
    registrator->RegisterCameraMonitorCreator(
        "Thrower", [](const boost::intrusive_ptr<IDeviceListener>&) -> boost::intrusive_ptr<IDeviceMonitor> {
            throw std::runtime_error("Thrower: camera monitor creator failed");
        });
    // Registered after "Thrower" in the same camera monitor group, so a caller that goes on after
    // the first failure still gets a monitor.
    registrator->RegisterCameraMonitorCreator("Steady", CountedMonitorCreator("Steady"));
    // An int has no what() text and no base class, so a handler for std::exception misses it;
    // catch (int) or catch (...) is needed.
    registrator->RegisterAVCHDMonitorCreator(
        "Thrower",
        [](const boost::intrusive_ptr<IDeviceListener>&) -> boost::intrusive_ptr<IDeviceMonitor> { throw 7; });
    registrator->RegisterCameraCaptureSessionCreator(
        "Thrower", [](const CaptureSessionInitializer&) -> boost::intrusive_ptr<ICaptureSession> {
            throw std::string("Thrower: session creator refused");
        });
    registrator->RegisterDeviceMonitorAggregatorCreator(
        [](const boost::intrusive_ptr<ICaptureFactory>&) -> boost::intrusive_ptr<IDeviceMonitor> {
            throw std::logic_error("Thrower: monitor aggregator creator failed");
        });
    registrator->RegisterCameraCaptureSessionAggregatorCreator(
        [](const CaptureSessionInitializer&,
           const boost::intrusive_ptr<ICaptureFactory>&) -> boost::intrusive_ptr<ICaptureSession> {
            // Thrown by hand, with no memory shortage behind it; a handler for std::bad_alloc
            // cannot tell the difference.
            throw std::bad_alloc();
        });
}

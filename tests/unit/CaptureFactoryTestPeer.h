// Test-only access to CaptureFactory: empty factories, the private registration
// base and read access to the registry members.
#pragma once

#include <boost/intrusive_ptr.hpp>

#include "CaptureFactory/CaptureFactory.h"

namespace Vornet {
namespace Grabix {

struct CaptureFactoryTestPeer {
    using MonitorMap = CaptureFactory::MonitorCreatorMap;
    using SessionMap = CaptureFactory::SessionCreatorMap;

    // A factory with an empty registry and no reference taken yet.
    static CaptureFactory* NewRaw() { return new CaptureFactory(); }
    // A factory with an empty registry, held by one handle.
    static boost::intrusive_ptr<CaptureFactory> MakeEmpty() { return boost::intrusive_ptr<CaptureFactory>(NewRaw()); }
    // A copy-constructed factory, held by one handle.
    static boost::intrusive_ptr<CaptureFactory> MakeCopy(const CaptureFactory& source) {
        return boost::intrusive_ptr<CaptureFactory>(new CaptureFactory(source));
    }

    static ICaptureFactoryRegistrator& Registrator(CaptureFactory& factory) { return factory; }

    static const MonitorMap& AvchdMonitors(const CaptureFactory& f) { return f.avchdMonitorCreators; }
    static const MonitorMap& CameraMonitors(const CaptureFactory& f) { return f.cameraMonitorCreators; }
    static const SessionMap& AvchdSessions(const CaptureFactory& f) { return f.avchdSessionCreators; }
    static const SessionMap& CameraSessions(const CaptureFactory& f) { return f.cameraSessionCreators; }
    static const MonitorAggregatorCreator& MonitorAggregator(const CaptureFactory& f) {
        return f.monitorAggregatorCreator;
    }
    static const SessionAggregatorCreator& SessionAggregator(const CaptureFactory& f) {
        return f.sessionAggregatorCreator;
    }
    static const boost::intrusive_ptr<IDeviceListener>& Listener(const CaptureFactory& f) { return f.deviceListener; }
    static const std::vector<std::string>& CameraNames(const CaptureFactory& f) {
        return f.cameraMonitorImplementations;
    }
};

}  // namespace Grabix
}  // namespace Vornet

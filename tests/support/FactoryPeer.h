// Test-only access to CaptureFactory (its friend): empty and copied factories,
// the private registration base, and read access to the registry.
#pragma once

#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "CaptureFactory/CaptureFactory.h"

namespace Vornet {
namespace Grabix {

// What a factory's registry holds, as names.
struct RegistrySnapshot {
    // The four key lists hold registered names without their creators, so replacing a creator
    // under the same name leaves them unchanged.
    std::vector<std::string> avchdMonitors;
    std::vector<std::string> cameraMonitors;
    std::vector<std::string> avchdSessions;
    std::vector<std::string> cameraSessions;
    // Copied from the factory's separate list of camera implementation names, not from the camera
    // map's keys, so a difference between the two shows.
    std::vector<std::string> cameraMonitorList;
    // Tells only whether an aggregator creator is set; swapping one for another leaves the
    // snapshot equal.
    bool monitorAggregator = false;
    bool sessionAggregator = false;
    // A bare address for comparison. It holds no reference, so it can outlive the listener and
    // must not be followed on its own.
    const IDeviceListener* listener = nullptr;

    // Vector comparison counts order and duplicates: {"a", "b"} differs from {"b", "a"}. Listeners
    // are equal only when they are the same object. A field added to the struct has to be added
    // here too, or tests will miss changes in it.
    friend bool operator==(const RegistrySnapshot& a, const RegistrySnapshot& b) {
        return a.avchdMonitors == b.avchdMonitors && a.cameraMonitors == b.cameraMonitors &&
               a.avchdSessions == b.avchdSessions && a.cameraSessions == b.cameraSessions &&
               a.cameraMonitorList == b.cameraMonitorList && a.monitorAggregator == b.monitorAggregator &&
               a.sessionAggregator == b.sessionAggregator && a.listener == b.listener;
    }
};

struct CaptureFactoryTestPeer {
    using MonitorMap = CaptureFactory::MonitorCreatorMap;
    using SessionMap = CaptureFactory::SessionCreatorMap;

    // A factory with an empty registry and no reference taken yet.
    static CaptureFactory* NewRaw() { return new CaptureFactory(); }
    // A factory with an empty registry, held by one handle.
    static boost::intrusive_ptr<CaptureFactory> MakeEmpty() { return boost::intrusive_ptr<CaptureFactory>(NewRaw()); }
    // A copy-constructed factory, held by one handle.
    static boost::intrusive_ptr<CaptureFactory> MakeCopy(const CaptureFactory& source) {
        // The handle's constructor takes a reference on the new object, and the last handle to go
        // releases it.
        return boost::intrusive_ptr<CaptureFactory>(new CaptureFactory(source));
    }

    // The conversion to the private base compiles here because the peer is a friend. The result
    // refers to the same object, so registrations made through it change `factory`.
    static ICaptureFactoryRegistrator& Registrator(CaptureFactory& factory) { return factory; }

    // These accessors return references into the live factory: later registrations show through
    // them, and they must not be used after the factory is gone. Use Snapshot for a state to
    // compare with later.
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
    // Returns the factory's own handle, so reading it adds no reference that could disturb a
    // lifetime test.
    static const boost::intrusive_ptr<IDeviceListener>& Listener(const CaptureFactory& f) { return f.deviceListener; }
    static const std::vector<std::string>& CameraNames(const CaptureFactory& f) {
        return f.cameraMonitorImplementations;
    }

    // The concrete factory behind a handle that Create returned.
    static CaptureFactory& Concrete(ICaptureFactory& factory) { return dynamic_cast<CaptureFactory&>(factory); }

    // The registry as names.
    static RegistrySnapshot Snapshot(const CaptureFactory& factory) {
        // The fields are read one after another with no lock taken here, so nothing may register
        // on this factory meanwhile.
        RegistrySnapshot snapshot;
        snapshot.avchdMonitors = Keys(factory.avchdMonitorCreators);
        snapshot.cameraMonitors = Keys(factory.cameraMonitorCreators);
        snapshot.avchdSessions = Keys(factory.avchdSessionCreators);
        snapshot.cameraSessions = Keys(factory.cameraSessionCreators);
        snapshot.cameraMonitorList = factory.cameraMonitorImplementations;
        snapshot.monitorAggregator = static_cast<bool>(factory.monitorAggregatorCreator);
        snapshot.sessionAggregator = static_cast<bool>(factory.sessionAggregatorCreator);
        snapshot.listener = factory.deviceListener.get();
        return snapshot;
    }

private:
    // Uses only each entry's first member, so one template serves both the monitor and session
    // maps. Names come in the map's iteration order; an empty map gives an empty vector.
    template <class Map>
    static std::vector<std::string> Keys(const Map& map) {
        std::vector<std::string> keys;
        for (const auto& entry : map) keys.push_back(entry.first);
        return keys;
    }
};

}  // namespace Grabix
}  // namespace Vornet

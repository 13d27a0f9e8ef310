// The factory's test peer: builds empty factories and reads their registry.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "CaptureFactory/CaptureFactory.h"

namespace Vornet {
namespace Grabix {

// What a factory's registry holds, as names.
struct RegistrySnapshot {
    // These four lists hold the keys of the factory's creator maps in iteration order, and
    // comparison is sensitive to that order.
    std::vector<std::string> avchdMonitors;
    std::vector<std::string> cameraMonitors;
    std::vector<std::string> avchdSessions;
    std::vector<std::string> cameraSessions;
    // Copied from a list the factory keeps apart from the camera map, so a change to one without
    // the other shows in a comparison.
    std::vector<std::string> cameraMonitorList;
    // The two flags tell whether an aggregator creator is set, not which one: replacing one by
    // another leaves the snapshot equal.
    bool monitorAggregator = false;
    bool sessionAggregator = false;
    // Kept for identity alone. It holds no reference, so the listener may be gone while the
    // snapshot lives; compare it, don't dereference it.
    const IDeviceListener* listener = nullptr;

    // A field added to the struct must be added here too, or differences in it go unnoticed.
    friend bool operator==(const RegistrySnapshot& a, const RegistrySnapshot& b) {
        return a.avchdMonitors == b.avchdMonitors && a.cameraMonitors == b.cameraMonitors &&
               a.avchdSessions == b.avchdSessions && a.cameraSessions == b.cameraSessions &&
               a.cameraMonitorList == b.cameraMonitorList && a.monitorAggregator == b.monitorAggregator &&
               a.sessionAggregator == b.sessionAggregator && a.listener == b.listener;
    }
};

// Reaches the private constructor and the creator maps, which needs CaptureFactory to name this
// struct as a friend.
struct CaptureFactoryTestPeer {
    // A factory as the private constructor leaves it, held by one handle.
    static boost::intrusive_ptr<CaptureFactory> MakeEmpty() { return boost::intrusive_ptr<CaptureFactory>(new CaptureFactory()); }

    // Lets a test register creators directly, through the same interface a plug-in's entry point
    // receives.
    static ICaptureFactoryRegistrator& Registrator(CaptureFactory& factory) { return factory; }

    // The concrete factory behind a handle that Create returned.
    static CaptureFactory& Concrete(ICaptureFactory& factory) { return dynamic_cast<CaptureFactory&>(factory); }

    // Copies the names out, so later registrations don't alter the result. It takes no lock: don't
    // call it while another thread may be registering.
    static RegistrySnapshot Snapshot(const CaptureFactory& factory) {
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
    // A template because the maps may hold different creator types; just the key of an entry is
    // read.
    template <class Map>
    static std::vector<std::string> Keys(const Map& map) {
        std::vector<std::string> keys;
        for (const auto& entry : map) keys.push_back(entry.first);
        return keys;
    }
};

}  // namespace Grabix
}  // namespace Vornet

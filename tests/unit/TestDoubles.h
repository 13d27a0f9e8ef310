// The shared test doubles under the unit suite's names, and a readable view
// of a factory's registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "CaptureFactory/CaptureFactory.h"
#include "support/Doubles.h"
#include "support/FactoryPeer.h"

namespace UnitTests {

using namespace Vornet::Grabix;
using Peer = CaptureFactoryTestPeer;

using Vornet::Grabix::Testing::FakeListener;
using Vornet::Grabix::Testing::FakeSource;
using Vornet::Grabix::Testing::MakeListener;
using Vornet::Grabix::Testing::MakeMonitor;
using Vornet::Grabix::Testing::MonitorAggregatorMaking;
using Vornet::Grabix::Testing::MonitorMaking;
using Vornet::Grabix::Testing::SessionAggregatorMaking;
using Vornet::Grabix::Testing::SessionMaking;
using Vornet::Grabix::Testing::TagMonitor;
using Vornet::Grabix::Testing::TagOf;
using Vornet::Grabix::Testing::TagSession;

// The registry of a factory as text: for every map, each name with the tag of
// what its creator makes ("<empty>" for an empty creator); for each aggregator
// the tag of what it makes, or "<none>".
struct RegistryView {
    std::map<std::string, std::string> avchdMonitors;
    std::map<std::string, std::string> cameraMonitors;
    std::map<std::string, std::string> avchdSessions;
    std::map<std::string, std::string> cameraSessions;
    std::vector<std::string> cameraNames;
    std::string monitorAggregator;
    std::string sessionAggregator;
    const IDeviceListener* listener = nullptr;
};

inline std::map<std::string, std::string> ViewOf(const Peer::MonitorMap& map) {
    std::map<std::string, std::string> view;
    for (const auto& [name, creator] : map) view[name] = creator ? TagOf(creator(nullptr)) : "<empty>";
    return view;
}

inline std::map<std::string, std::string> ViewOf(const Peer::SessionMap& map) {
    std::map<std::string, std::string> view;
    for (const auto& [name, creator] : map) {
        view[name] = creator ? TagOf(creator(CaptureSessionInitializer{})) : "<empty>";
    }
    return view;
}

inline RegistryView ViewOf(const CaptureFactory& factory) {
    RegistryView view;
    view.avchdMonitors = ViewOf(Peer::AvchdMonitors(factory));
    view.cameraMonitors = ViewOf(Peer::CameraMonitors(factory));
    view.avchdSessions = ViewOf(Peer::AvchdSessions(factory));
    view.cameraSessions = ViewOf(Peer::CameraSessions(factory));
    view.cameraNames = Peer::CameraNames(factory);
    const auto& monitorAggregator = Peer::MonitorAggregator(factory);
    view.monitorAggregator = monitorAggregator ? TagOf(monitorAggregator(nullptr)) : "<none>";
    const auto& sessionAggregator = Peer::SessionAggregator(factory);
    view.sessionAggregator =
        sessionAggregator ? TagOf(sessionAggregator(CaptureSessionInitializer{}, nullptr)) : "<none>";
    view.listener = Peer::Listener(factory).get();
    return view;
}

}  // namespace UnitTests

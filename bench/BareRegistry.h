// The registry a host would write by hand without the factory: the same maps
// and the same registration rules, with nothing else around them. Baselines
// hand it to the plug-ins' entry points.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"

namespace GrabixBench {

// Collects creators in public members that the caller reads directly after the entry points have
// run. Named creators follow a first-wins rule, while the aggregator and listener slots hold the
// latest value given. No creator is called here and nothing is locked, so concurrent registrations
// must be serialised by the caller.
class BareRegistry final : public Vornet::Grabix::ICaptureFactoryRegistrator {
public:
    using MonitorCreator = Vornet::Grabix::MonitorCreator;
    using SessionCreator = Vornet::Grabix::SessionCreator;

    void RegisterAVCHDMonitorCreator(const std::string& name, MonitorCreator creator) override {
        // emplace leaves an existing entry alone, so registering "A" with one creator and then
        // another keeps the first and reports nothing.
        avchdMonitors.emplace(name, std::move(creator));
    }
    void RegisterAVCHDCaptureSessionCreator(const std::string& name, SessionCreator creator) override {
        avchdSessions.emplace(name, std::move(creator));
    }
    void RegisterCameraMonitorCreator(const std::string& name, MonitorCreator creator) override {
        cameraMonitors.emplace(name, std::move(creator));
        // Runs whether or not emplace inserted: registering "A" twice gives one map entry but two
        // list entries.
        cameraNames.push_back(name);
    }
    void RegisterCameraCaptureSessionCreator(const std::string& name, SessionCreator creator) override {
        cameraSessions.emplace(name, std::move(creator));
    }
    void RegisterDeviceMonitorAggregatorCreator(Vornet::Grabix::MonitorAggregatorCreator creator) override {
        // Plain assignment, so a later registration replaces the earlier one.
        monitorAggregator = std::move(creator);
    }
    void RegisterCameraCaptureSessionAggregatorCreator(Vornet::Grabix::SessionAggregatorCreator creator) override {
        sessionAggregator = std::move(creator);
    }
    void RegisterDeviceListener(const boost::intrusive_ptr<Vornet::Grabix::IDeviceListener>& newListener) override {
        // Copying the intrusive_ptr shares ownership; a previous listener's reference is released,
        // and a null pointer empties the slot.
        listener = newListener;
    }
    ~BareRegistry() override = default;

    std::map<std::string, MonitorCreator> avchdMonitors;
    std::map<std::string, MonitorCreator> cameraMonitors;
    std::map<std::string, SessionCreator> avchdSessions;
    std::map<std::string, SessionCreator> cameraSessions;
    Vornet::Grabix::MonitorAggregatorCreator monitorAggregator;
    Vornet::Grabix::SessionAggregatorCreator sessionAggregator;
    boost::intrusive_ptr<Vornet::Grabix::IDeviceListener> listener;
    // Keeps call order, which the name-sorted maps lose.
    std::vector<std::string> cameraNames;
};

}  // namespace GrabixBench

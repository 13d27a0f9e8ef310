// State that a scenario plug-in keeps inside its creators: one object shared by
// every copy of a creator, which reports its birth and death to the ledger.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {

class CreatorState {
public:
    explicit CreatorState(std::string stateLabel) : label(std::move(stateLabel)) { NoteStateBorn(this); }
    CreatorState(const CreatorState&) = delete;
    CreatorState& operator=(const CreatorState&) = delete;
    ~CreatorState() { NoteStateDied(this); }

    const std::string label;
};

// Creators whose copies share one CreatorState; the state goes when the last
// copy does. Each makes counted objects named after `name`.
inline MonitorCreator StatefulMonitorCreator(const std::string& name) {
    auto state = std::make_shared<CreatorState>(name);
    return [state](const boost::intrusive_ptr<IDeviceListener>& listener) {
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(state->label, listener));
    };
}

inline SessionCreator StatefulSessionCreator(const std::string& name) {
    auto state = std::make_shared<CreatorState>(name);
    return [state](const CaptureSessionInitializer& /*initializer*/) {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(state->label));
    };
}

inline MonitorAggregatorCreator StatefulMonitorAggregatorCreator(const std::string& name) {
    auto state = std::make_shared<CreatorState>(name);
    return [state](const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) {
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(state->label, nullptr));
    };
}

inline SessionAggregatorCreator StatefulSessionAggregatorCreator(const std::string& name) {
    auto state = std::make_shared<CreatorState>(name);
    return [state](const CaptureSessionInitializer& /*initializer*/,
                   const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(state->label));
    };
}

}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

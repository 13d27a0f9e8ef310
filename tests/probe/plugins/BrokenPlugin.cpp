// Scenario plug-in "broken" (GrabixCamera): one camera monitor whose creator
// throws, and one that works.
#include <stdexcept>

#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"
#include "ScenarioMonitor.h"

using namespace Vornet::Grabix;

// Registers two camera monitor creators, the throwing one first, so a reader that stopped at the
// first failure would never reach the second.
GRABIX_PLUGIN("ProbeBroken", registrator) {
    // The return type is spelled out because a lambda whose body only throws would be deduced to
    // return void.
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kBrokenImplementation,
        [](const boost::intrusive_ptr<IDeviceListener>&) -> boost::intrusive_ptr<IDeviceMonitor> {
            throw std::runtime_error(ProbeScenario::kBrokenMessage);
        });
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kHealthyImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return boost::intrusive_ptr<IDeviceMonitor>(new ProbeScenario::FixedMonitor(
                ProbeScenario::kHealthyImplementation, {ProbeScenario::kHealthyCamera}));
        });
}

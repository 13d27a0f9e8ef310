// Scenario plug-in "mixed" (GrabixCamera): registers an empty camera monitor,
// then its entry point throws.
#include <stdexcept>

#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"
#include "ScenarioMonitor.h"

using namespace Vornet::Grabix;

GRABIX_PLUGIN("ProbeThrowing", registrator) {
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kThrowingImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return boost::intrusive_ptr<IDeviceMonitor>(
                new ProbeScenario::FixedMonitor(ProbeScenario::kThrowingImplementation, {}));
        });
    throw std::runtime_error(ProbeScenario::kThrowingMessage);
}

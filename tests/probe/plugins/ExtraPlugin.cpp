// Scenario plug-in "further" (ProbeExtra): a plug-in outside the built-in list,
// found in a search directory; it adds a camera monitor.
#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"
#include "ScenarioMonitor.h"

using namespace Vornet::Grabix;

GRABIX_PLUGIN("ProbeExtra", registrator) {
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kExtraImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return boost::intrusive_ptr<IDeviceMonitor>(
                new ProbeScenario::FixedMonitor(ProbeScenario::kExtraImplementation, {ProbeScenario::kExtraCamera}));
        });
}

// Scenario plug-in "follow" (GrabixCamera): a camera monitor that announces a
// device on its own thread after a delay and removes it again.
#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"
#include "ScenarioMonitor.h"

using namespace Vornet::Grabix;

GRABIX_PLUGIN("ProbeFollow", registrator) {
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kFollowImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return boost::intrusive_ptr<IDeviceMonitor>(new ProbeScenario::DelayedMonitor(
                ProbeScenario::kFollowImplementation, ProbeScenario::kFollowDevice, ProbeScenario::kFollowDelay));
        });
}

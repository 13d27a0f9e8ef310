// Scenario plug-in "hostile" (GrabixCommon): devices whose names carry control
// characters, one of a kind value the probe does not know, and an aggregator.
#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"
#include "ScenarioMonitor.h"

using namespace Vornet::Grabix;

namespace {

boost::intrusive_ptr<IDeviceMonitor> MakeFixed(const std::string& implementation) {
    return boost::intrusive_ptr<IDeviceMonitor>(new ProbeScenario::FixedMonitor(
        implementation, {ProbeScenario::kHostileCamera, ProbeScenario::kOddKindDevice}));
}

}  // namespace

GRABIX_PLUGIN("ProbeHostile", registrator) {
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kHostileImplementation,
        [](const boost::intrusive_ptr<IDeviceListener>&) { return MakeFixed(ProbeScenario::kHostileImplementation); });
    registrator->RegisterDeviceMonitorAggregatorCreator([](const boost::intrusive_ptr<ICaptureFactory>&) {
        return MakeFixed(ProbeScenario::kHostileAggregatorImplementation);
    });
}

// Scenario plug-in "mixed" (GrabixCommon): a camera monitor, an AVCHD monitor
// and an aggregator that merges the two.
#include "interfaces/PluginEntry.h"
#include "ScenarioDevices.h"
#include "ScenarioMonitor.h"

using namespace Vornet;
using namespace Vornet::Grabix;

namespace {

// FixedMonitor has a private destructor, so it has to live on the heap and end through its
// reference count. Wrapping it in the same expression gives it an owner at once.
boost::intrusive_ptr<IDeviceMonitor> MakeFixed(const std::string& implementation, std::vector<DeviceInfo> devices) {
    return boost::intrusive_ptr<IDeviceMonitor>(new ProbeScenario::FixedMonitor(implementation, std::move(devices)));
}

}  // namespace

GRABIX_PLUGIN("ProbeMixed", registrator) {
    registrator->RegisterCameraMonitorCreator(
        ProbeScenario::kMixedCameraImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return MakeFixed(ProbeScenario::kMixedCameraImplementation,
                             {ProbeScenario::kMixedCamera0, ProbeScenario::kMixedCamera1});
        });
    registrator->RegisterAVCHDMonitorCreator(
        ProbeScenario::kMixedAvchdImplementation, [](const boost::intrusive_ptr<IDeviceListener>&) {
            return MakeFixed(ProbeScenario::kMixedAvchdImplementation, {ProbeScenario::kMixedCamcorder});
        });
    registrator->RegisterDeviceMonitorAggregatorCreator([](const boost::intrusive_ptr<ICaptureFactory>& factory) {
        // The merge happens once, when the aggregator is made, so later changes in either monitor
        // do not show. Cameras come first: if the defaults resolve to the two monitors above, the
        // list is cam-0, cam-1, avchd-0.
        std::vector<DeviceInfo> merged = factory->CreateCameraMonitor(Proc::ImplNames::DEFAULT)->GetDeviceList(true);
        // GetDeviceList returns its vector by value, so the range outlives the temporary monitor
        // it came from.
        for (const DeviceInfo& device : factory->CreateAVCHDMonitor(Proc::ImplNames::DEFAULT)->GetDeviceList(true)) {
            merged.push_back(device);
        }
        return MakeFixed(ProbeScenario::kMixedAggregatorImplementation, std::move(merged));
    });
}

// The GrabixCommon plug-in: registers the device monitor aggregator, whose
// monitor is named "Aggregate".
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <glog/logging.h>

#include "common/AggregateDeviceSource.h"
#include "interfaces/ICaptureFactoryRegistrator.h"
#include "interfaces/PluginEntry.h"
#include "support/CaptureError.h"
#include "support/DeviceMonitor.h"

namespace {

using namespace Vornet::Grabix;

// Creates, through `factory`, one monitor of every distinct camera monitor
// implementation and the DEFAULT AVCHD monitor, and merges them. Only those
// monitors are kept, not the factory: the aggregate works on after the
// caller's factory handle is dropped. A monitor that cannot be created is
// skipped with a log line; a null factory raises CaptureException.
boost::intrusive_ptr<IDeviceMonitor> CreateAggregateMonitor(const boost::intrusive_ptr<ICaptureFactory>& factory) {
    if (!factory) {
        Plugins::RaiseCaptureError("Aggregate device monitor: no factory was given to create the monitors to merge");
    }
    std::vector<boost::intrusive_ptr<IDeviceMonitor>> monitors;
    const auto add = [&monitors](const std::string& kind, const std::string& name, auto create) {
        try {
            boost::intrusive_ptr<IDeviceMonitor> monitor = create();
            if (monitor) {
                monitors.push_back(std::move(monitor));
            } else {
                LOG(WARNING) << "Aggregate device monitor: the " << kind << " monitor creator " << name
                             << " returned no monitor";
            }
        } catch (...) {
            LOG(WARNING) << "Aggregate device monitor: skipping " << kind << " monitor " << name << ": "
                         << boost::current_exception_diagnostic_information();
        }
    };
    const std::vector<std::string> cameraNames = factory->GetCameraMonitorImplementationList();
    std::set<std::string> seen;
    for (const std::string& name : cameraNames) {
        if (!seen.insert(name).second) continue;
        add("camera", name, [&] { return factory->CreateCameraMonitor(name); });
    }
    const std::string& avchdName = Vornet::Proc::ImplNames::DEFAULT;
    add("AVCHD", avchdName, [&] { return factory->CreateAVCHDMonitor(avchdName); });
    return Plugins::DeviceMonitor::Create(
        "Aggregate", std::make_unique<Plugins::AggregateDeviceSource>(std::move(monitors)), nullptr);
}

}  // namespace

GRABIX_PLUGIN("GrabixCommon", registrator) {
    if (!registrator) return;
    registrator->RegisterDeviceMonitorAggregatorCreator(&CreateAggregateMonitor);
}

// An example host: loads the capture plug-ins (from PLUGIN_DIR when given),
// prints how each one loaded, and watches every camera monitor until it has
// seen a device or five seconds passed.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"

using namespace Vornet;
using namespace Vornet::Grabix;

namespace {

// Called on the monitors' own threads: it only records and wakes main.
class ArrivalWaiter : public IDeviceMonitorObserver {
public:
    void OnDeviceArrived(IDeviceMonitor& monitor, const DeviceInfo& device) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            arrivals.push_back(monitor.GetImplementationName() + ": " + device.id + "  " + device.name + "  " +
                               device.path);
        }
        arrived.notify_all();
    }
    void OnDeviceRemoved(IDeviceMonitor& /*monitor*/, const DeviceInfo& /*device*/) override {}

    std::vector<std::string> WaitForArrivals(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, timeout, [this] { return !arrivals.empty(); });
        return arrivals;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> arrivals;
};

}  // namespace

int main(int argc, char** argv) {
    // Grabix logs through glog and leaves its set-up to the host.
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;

    Core::PluginLoader& loader = Core::PluginLoader::Instance();
    if (argc > 1) loader.SetPluginDirectory(argv[1]);

    boost::intrusive_ptr<ICaptureFactory> factory;
    try {
        factory = CaptureFactory::Create();
    } catch (const boost::exception& error) {
        const std::string* description = boost::get_error_info<ErrorDescription>(error);
        std::cerr << "example-host: cannot create the capture factory: "
                  << (description ? *description : std::string("no description")) << "\n";
        return 1;
    }

    // The loader's records say how each plug-in of the built-in list fared.
    for (const std::string& name : CaptureFactory::GetCapturePluginList()) {
        const auto record = loader.GetPluginRecords().find(name);
        std::cout << "plug-in " << name << ": "
                  << (record == loader.GetPluginRecords().end()             ? "not tried"
                      : record->second.status == Core::PluginStatus::Loaded ? "Loaded"
                                                                            : "Failed")
                  << "\n";
    }

    ArrivalWaiter waiter;
    std::vector<boost::intrusive_ptr<IDeviceMonitor>> monitors;
    bool seen = false;
    for (const std::string& name : factory->GetCameraMonitorImplementationList()) {
        boost::intrusive_ptr<IDeviceMonitor> monitor = factory->CreateCameraMonitor(name);
        if (!monitor) continue;
        // Subscribe first, then read the list: a device that arrives in
        // between is reported by the notification, none is missed.
        monitor->Subscribe(&waiter);
        for (const DeviceInfo& device : monitor->GetDeviceList(true)) {
            std::cout << "present " << name << ": " << device.id << "  " << device.name << "  " << device.path << "\n";
            seen = true;
        }
        monitors.push_back(monitor);
    }
    if (!seen) {
        for (const std::string& arrival : waiter.WaitForArrivals(std::chrono::seconds(5))) {
            std::cout << "arrived " << arrival << "\n";
            seen = true;
        }
    }
    // The observer must not be called once it is gone: unsubscribe, waiting
    // for a notification that may be running on a monitor's thread.
    for (const auto& monitor : monitors) monitor->UnsubscribeAndWait(&waiter);

    if (!seen) {
        std::cerr << "example-host: no camera appeared within 5 s\n";
        return 1;
    }
    return 0;
}

// An example capture plug-in: registers the camera monitor "ExampleCameras",
// which finds one fake camera on its own thread shortly after it is made and
// tells its observers and the factory's listener.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "interfaces/PluginEntry.h"

namespace {

using Vornet::Grabix::DeviceInfo;
using Vornet::Grabix::DeviceKind;
using Vornet::Grabix::IDeviceListener;
using Vornet::Grabix::IDeviceMonitor;
using Vornet::Grabix::IDeviceMonitorObserver;

const char* const kImplementation = "ExampleCameras";

class ExampleCameraMonitor : public Vornet::RefCounted<IDeviceMonitor> {
public:
    explicit ExampleCameraMonitor(boost::intrusive_ptr<IDeviceListener> listener)
        : listener(std::move(listener)), worker([this] { Watch(); }) {}

    // Any thread. The fake device list never needs re-enumerating, so
    // `refresh` changes nothing here.
    std::vector<DeviceInfo> GetDeviceList(bool /*refresh*/) override {
        std::lock_guard<std::mutex> lock(mutex);
        return devices;
    }

    std::string GetImplementationName() override { return kImplementation; }

private:
    // Runs when the last handle is dropped: stops the watcher thread first, so
    // that no notification runs while the monitor goes away.
    ~ExampleCameraMonitor() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        worker.join();
    }

    // The monitor's own thread. A real monitor would wait for the platform's
    // hot-plug events here; this one "finds" its camera after a short while.
    void Watch() {
        const DeviceInfo camera{"example-0", "Example Camera", "/dev/null", DeviceKind::Camera};
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping; })) return;
            devices.push_back(camera);
        }
        // Observers are called without holding `mutex`: they may call
        // GetDeviceList, Subscribe or Unsubscribe from inside the call.
        // Notify walks a snapshot of the observer list, one observer at a time.
        Notify([this, &camera](IDeviceMonitorObserver& observer) { observer.OnDeviceArrived(*this, camera); });
        if (listener) listener->OnDeviceListChanged(kImplementation);
    }

    const boost::intrusive_ptr<IDeviceListener> listener;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    std::vector<DeviceInfo> devices;
    bool stopping = false;
    // Last, so that it starts once everything above is built.
    std::thread worker;
};

}  // namespace

// Runs once per CaptureFactory::Create, on the thread that called it. The
// creator may run later on any host thread, for the life of the process:
// plug-ins are never unloaded.
GRABIX_PLUGIN("ExampleCameraPlugin", registrator) {
    registrator->RegisterCameraMonitorCreator(
        kImplementation, [](const boost::intrusive_ptr<IDeviceListener>& listener) {
            return boost::intrusive_ptr<IDeviceMonitor>(new ExampleCameraMonitor(listener));
        });
}

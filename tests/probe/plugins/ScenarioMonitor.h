// Device monitors of the scenario plug-ins: a fixed list, and one that announces
// a device on its own thread after a delay and removes it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"

namespace ProbeScenario {

using Vornet::Grabix::DeviceInfo;
using Vornet::Grabix::IDeviceMonitor;

// Counting shared by the scenario monitors.
class CountedMonitor : public Vornet::RefCounted<IDeviceMonitor> {
public:
protected:
    ~CountedMonitor() override = default;

private:
};

// Reports the same devices every time and never notifies.
class FixedMonitor : public CountedMonitor {
public:
    FixedMonitor(std::string implementation, std::vector<DeviceInfo> devices)
        : implementation(std::move(implementation)), devices(std::move(devices)) {}

    std::vector<DeviceInfo> GetDeviceList(bool /*refresh*/) override { return devices; }
    std::string GetImplementationName() override { return implementation; }

private:
    ~FixedMonitor() override = default;

    const std::string implementation;
    const std::vector<DeviceInfo> devices;
};

// `delay` after it was made, its thread announces `device` to the observers;
// `delay` later it removes it again. Destruction stops the thread.
class DelayedMonitor : public CountedMonitor {
public:
    DelayedMonitor(std::string implementation, DeviceInfo device, std::chrono::milliseconds delay)
        : implementation(std::move(implementation)),
          device(std::move(device)),
          delay(delay),
          worker([this] { Run(); }) {}

    std::vector<DeviceInfo> GetDeviceList(bool /*refresh*/) override {
        std::lock_guard<std::mutex> lock(mutex);
        return present ? std::vector<DeviceInfo>{device} : std::vector<DeviceInfo>{};
    }
    std::string GetImplementationName() override { return implementation; }

private:
    ~DelayedMonitor() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        worker.join();
    }

    // Sleeps for `delay`; false when the monitor is being destroyed.
    bool Pause() {
        std::unique_lock<std::mutex> lock(mutex);
        return !wake.wait_for(lock, delay, [this] { return stopping; });
    }

    void SetPresent(bool value) {
        std::lock_guard<std::mutex> lock(mutex);
        present = value;
    }

    void Run() {
        if (!Pause()) return;
        SetPresent(true);
        Notify([this](Vornet::Grabix::IDeviceMonitorObserver& observer) { observer.OnDeviceArrived(*this, device); });
        if (!Pause()) return;
        SetPresent(false);
        Notify([this](Vornet::Grabix::IDeviceMonitorObserver& observer) { observer.OnDeviceRemoved(*this, device); });
    }

    const std::string implementation;
    const DeviceInfo device;
    const std::chrono::milliseconds delay;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    bool present = false;
    bool stopping = false;
    // Last: starts once everything above is built.
    std::thread worker;
};

}  // namespace ProbeScenario

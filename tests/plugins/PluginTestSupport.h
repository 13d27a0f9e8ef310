// Helpers of the plug-in tests: temporary trees, environment settings, an
// observer that records events, a counting listener, and loading one of the
// built plug-ins through its entry point.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"

namespace PluginTests {

using Vornet::Grabix::DeviceInfo;
using Vornet::Grabix::IDeviceMonitor;

constexpr std::chrono::seconds kTimeout{10};

// A fresh directory under TMPDIR (or /tmp), removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return root; }
    std::string operator/(const std::string& relative) const { return root + "/" + relative; }

private:
    std::string root;
};

// Creates the parent directories of `path` and writes `text` to it.
void WriteFile(const std::string& path, const std::string& text);
// Writes `text` to a new file beside `path` and renames it over `path`.
void ReplaceFile(const std::string& path, const std::string& text);
void MakeDirectories(const std::string& path);
void MakeSymlink(const std::string& target, const std::string& link);
void RemoveTree(const std::string& path);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    bool hadValue = false;
    std::string oldValue;
};

// Takes the file-permission overrides (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH)
// out of the calling thread's effective capabilities for the life of the
// object, so that a test running as root sees a node's permission bits as
// any user does. Threads started meanwhile (monitor threads) keep the reduced
// set. Nothing to do for a process without them.
class ScopedNoFileOverride {
public:
    ScopedNoFileOverride();
    ~ScopedNoFileOverride();
    ScopedNoFileOverride(const ScopedNoFileOverride&) = delete;
    ScopedNoFileOverride& operator=(const ScopedNoFileOverride&) = delete;

private:
    bool dropped = false;
};

// One notification as an observer saw it.
struct Event {
    bool arrived = false;
    DeviceInfo device;
    std::thread::id thread;
    std::string monitorName;
};

// Records every notification, thread-safely; `onEvent`, when set, runs inside
// the notification after the event is recorded.
class EventRecorder final : public Vornet::Grabix::IDeviceMonitorObserver {
public:
    EventRecorder() = default;
    ~EventRecorder() override = default;

    void OnDeviceArrived(IDeviceMonitor& monitor, const DeviceInfo& device) override;
    void OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo& device) override;

    std::vector<Event> Events() const;
    // Waits until `done(events)` holds; false after kTimeout.
    bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done) const;
    // Waits for an arrival (or removal) whose path is `path`.
    bool WaitForArrival(const std::string& path) const;
    bool WaitForRemoval(const std::string& path) const;

    std::function<void(IDeviceMonitor&, const Event&)> onEvent;

private:
    void Record(IDeviceMonitor& monitor, bool arrived, const DeviceInfo& device);

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> events;
};

// Subscribes `observer` for the life of the object. The destructor waits for
// running notifications (UnsubscribeAndWait), so that the observer may be
// destroyed right after it; dropping the monitor's handle alone does not
// wait, because a running notification keeps the monitor alive. Declare it
// after the monitor's handle and the observer.
class ScopedSubscription {
public:
    ScopedSubscription(IDeviceMonitor& monitor, Vornet::Grabix::IDeviceMonitorObserver& observer)
        : monitor(monitor), observer(observer) {
        monitor.Subscribe(&observer);
    }
    ~ScopedSubscription() { monitor.UnsubscribeAndWait(&observer); }
    ScopedSubscription(const ScopedSubscription&) = delete;
    ScopedSubscription& operator=(const ScopedSubscription&) = delete;

private:
    IDeviceMonitor& monitor;
    Vornet::Grabix::IDeviceMonitorObserver& observer;
};

// Counts OnDeviceListChanged calls per implementation name. Created with
// `new` and held by handles.
class CountingListener final : public Vornet::RefCounted<Vornet::Grabix::IDeviceListener> {
public:
    void OnDeviceListChanged(const std::string& implementationName) override;
    int Calls(const std::string& implementationName) const;
    // Waits until the listener is called `calls` times for the name.
    bool WaitForCalls(const std::string& implementationName, int calls) const;
    // Waits until this listener's count is `references` (monitors let go).
    bool WaitForReferences(unsigned int references) const;

private:
    ~CountingListener() override = default;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, int> calls;
};

// The creators one plug-in registered, read by loading the built library and
// calling its entry point with a recording registrator.
class LoadedPlugin final : public Vornet::Grabix::ICaptureFactoryRegistrator {
public:
    // Loads lib<name>.so from the build tree; fails the test when it cannot.
    explicit LoadedPlugin(const std::string& name);
    ~LoadedPlugin() override = default;

    void RegisterAVCHDMonitorCreator(const std::string& name, Vornet::Grabix::MonitorCreator creator) override;
    void RegisterAVCHDCaptureSessionCreator(const std::string&, Vornet::Grabix::SessionCreator) override {}
    void RegisterCameraMonitorCreator(const std::string& name, Vornet::Grabix::MonitorCreator creator) override;
    void RegisterCameraCaptureSessionCreator(const std::string&, Vornet::Grabix::SessionCreator) override {}
    void RegisterDeviceMonitorAggregatorCreator(Vornet::Grabix::MonitorAggregatorCreator creator) override;
    void RegisterCameraCaptureSessionAggregatorCreator(Vornet::Grabix::SessionAggregatorCreator) override {}
    void RegisterDeviceListener(const boost::intrusive_ptr<Vornet::Grabix::IDeviceListener>&) override {}

    bool loaded = false;
    std::map<std::string, Vornet::Grabix::MonitorCreator> cameraCreators;
    std::map<std::string, Vornet::Grabix::MonitorCreator> avchdCreators;
    Vornet::Grabix::MonitorAggregatorCreator aggregatorCreator;
};

// The directory that holds the built plug-ins.
std::string PluginDirectory();

// The paths of `devices`, in order.
std::vector<std::string> PathsOf(const std::vector<DeviceInfo>& devices);

// The description carried by a CaptureException, or "" for other exceptions.
std::string DescriptionOf(const std::exception& error);

}  // namespace PluginTests

// The device monitor of Grabix's own plug-ins: a device list kept up to date by
// one background thread that announces arrivals and removals.
#include "support/DeviceMonitor.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <glog/logging.h>

#include "foundation/Mutex.h"
#include "support/CaptureError.h"
#include "support/Wakeup.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

std::atomic<std::size_t> runningThreads{0};

// Splits the change from `before` to `after` into removals and arrivals, by id.
void Compare(const std::vector<DeviceInfo>& before, const std::vector<DeviceInfo>& after,
             std::vector<DeviceInfo>& removed, std::vector<DeviceInfo>& arrived) {
    std::unordered_map<std::string, const DeviceInfo*> beforeById;
    for (const DeviceInfo& device : before) beforeById.emplace(device.id, &device);
    std::unordered_map<std::string, const DeviceInfo*> afterById;
    for (const DeviceInfo& device : after) afterById.emplace(device.id, &device);
    for (const DeviceInfo& device : before) {
        const auto found = afterById.find(device.id);
        if (found == afterById.end() || *found->second != device) removed.push_back(device);
    }
    for (const DeviceInfo& device : after) {
        const auto found = beforeById.find(device.id);
        if (found == beforeById.end() || *found->second != device) arrived.push_back(device);
    }
}

}  // namespace

struct DeviceMonitor::State {
    State(std::string name, std::unique_ptr<DeviceSource> source) : name(std::move(name)), source(std::move(source)) {}

    // Takes a reference unless the count already reached 0 (the monitor is
    // being deleted). Lives here, not in the monitor, so that the monitor's
    // thread can try it at any time.
    bool TryAddRef() {
        unsigned int count = references.load(std::memory_order_relaxed);
        while (count != 0) {
            if (references.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
        }
        return false;
    }

    // The implementation name, for the thread's log lines.
    const std::string name;
    const std::unique_ptr<DeviceSource> source;
    // Written to wake the monitor's thread: to stop, or to compare after a
    // refresh on another thread.
    Wakeup wakeup;
    // The monitor's reference count.
    mutable std::atomic<unsigned int> references{0};
    // Set by the monitor's destructor; the thread ends when it sees it.
    std::atomic<bool> stopping{false};

    // Guards `started` and the monitor's `worker`; held while the monitor starts.
    Mutex startMutex GRABIX_ACQUIRED_BEFORE(enumerateMutex);
    bool started GRABIX_GUARDED_BY(startMutex) = false;
    // The process that started the thread, 0 before. A child made by fork()
    // inherits the monitor without its thread (and maybe with locks held by
    // it): there the monitor must not touch the thread or its locks.
    std::atomic<pid_t> startedIn{0};
    // Serialises the source's Start and Enumerate and the store of their result.
    Mutex enumerateMutex GRABIX_ACQUIRED_BEFORE(viewMutex);
    // The list a GetDeviceList(true) caller enumerated last, for the monitor's
    // thread to compare and announce instead of enumerating again; cleared
    // when the thread takes it or enumerates on its own. Guarded by
    // enumerateMutex.
    bool handedOff GRABIX_GUARDED_BY(enumerateMutex) = false;
    std::vector<DeviceInfo> handedOffDevices GRABIX_GUARDED_BY(enumerateMutex);
    // Guards `devices`, the current view. Never held while calling out.
    Mutex viewMutex;
    std::vector<DeviceInfo> devices GRABIX_GUARDED_BY(viewMutex);
    // What observers were last told. The monitor's thread only (set before it starts).
    std::vector<DeviceInfo> announced;
};

boost::intrusive_ptr<IDeviceMonitor> DeviceMonitor::Create(std::string implementationName,
                                                           std::unique_ptr<DeviceSource> source,
                                                           boost::intrusive_ptr<IDeviceListener> listener) {
    auto state = std::make_shared<State>(implementationName, std::move(source));
    return boost::intrusive_ptr<IDeviceMonitor>(
        new DeviceMonitor(std::move(implementationName), std::move(state), std::move(listener)));
}

DeviceMonitor::DeviceMonitor(std::string implementationName, std::shared_ptr<State> state,
                             boost::intrusive_ptr<IDeviceListener> listener)
    : implementationName(std::move(implementationName)), state(std::move(state)), listener(std::move(listener)) {}

DeviceMonitor::~DeviceMonitor() {
    const pid_t owner = state->startedIn.load(std::memory_order_acquire);
    if (owner != 0 && owner != ::getpid()) {
        // Inherited through fork(): the thread does not exist here, and the
        // wake-up descriptor is shared with the parent's monitor. Leave both
        // alone; the thread object is dropped without being joined, and the
        // shared state stays referenced by the copy of the thread's handle.
        (void)worker.release();
        return;
    }
    state->stopping.store(true, std::memory_order_release);
    state->wakeup.Signal();
    if (worker && worker->joinable()) {
        if (worker->get_id() == std::this_thread::get_id()) {
            // Inside a notification: the thread finishes it and then ends on its
            // own, touching only the shared state.
            worker->detach();
        } else {
            worker->join();
        }
    }
}

unsigned int DeviceMonitor::AddRef() const { return state->references.fetch_add(1, std::memory_order_relaxed) + 1; }

unsigned int DeviceMonitor::GetRefCount() const { return state->references.load(std::memory_order_acquire); }

unsigned int DeviceMonitor::Release() const {
    const unsigned int left = state->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

std::size_t DeviceMonitor::RunningThreadCount() { return runningThreads.load(std::memory_order_acquire); }

std::string DeviceMonitor::GetImplementationName() { return implementationName; }

void DeviceMonitor::Subscribe(IDeviceMonitorObserver* observer) {
    if (!observer) return;
    // Subscribe first, so that no change after the baseline is missed.
    DeviceObserverList::Subscribe(observer);
    try {
        EnsureStarted();
    } catch (...) {
        DeviceObserverList::Unsubscribe(observer);
        throw;
    }
}

std::vector<DeviceInfo> DeviceMonitor::GetDeviceList(bool refresh) {
    EnsureStarted();
    if (!refresh) {
        MutexLock lock(state->viewMutex);
        return state->devices;
    }
    std::vector<DeviceInfo> devices;
    {
        MutexLock enumerating(state->enumerateMutex);
        devices = state->source->Enumerate(true);
        state->handedOff = true;
        state->handedOffDevices = devices;
        MutexLock lock(state->viewMutex);
        state->devices = devices;
    }
    // The thread compares the handed-off list and announces the differences.
    state->wakeup.Signal();
    return devices;
}

void DeviceMonitor::EnsureStarted() {
    const pid_t owner = state->startedIn.load(std::memory_order_acquire);
    if (owner != 0 && owner != ::getpid()) {
        RaiseCaptureError("Device monitor " + implementationName + ": the monitor was started in process " +
                          std::to_string(owner) +
                          " and this process is a copy made by fork(); create a new monitor in this process "
                          "(the inherited one may only be dropped)");
    }
    MutexLock lock(state->startMutex);
    if (state->started) return;
    {
        MutexLock enumerating(state->enumerateMutex);
        state->source->Start();
        std::vector<DeviceInfo> devices = state->source->Enumerate(false);
        MutexLock viewLock(state->viewMutex);
        state->announced = devices;
        state->devices = std::move(devices);
    }
    runningThreads.fetch_add(1, std::memory_order_acq_rel);
    try {
        worker = std::make_unique<std::thread>(&DeviceMonitor::Run, state, this);
    } catch (...) {
        runningThreads.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
    state->started = true;
    state->startedIn.store(::getpid(), std::memory_order_release);
}

void DeviceMonitor::Run(std::shared_ptr<State> state, DeviceMonitor* monitor) {
    state->source->OnThreadStart();
    Watch watch = state->source->GetWatch();
    while (!state->stopping.load(std::memory_order_acquire)) {
        WaitResult seen;
        std::string error;
        if (!WaitForWakeupOrWatch(state->wakeup, watch, seen, error)) {
            LOG(ERROR) << "Device monitor " << state->name
                       << ": waiting for changes failed, the monitor stops announcing: " << error;
            break;
        }
        if (state->stopping.load(std::memory_order_acquire)) break;
        bool woken = false;
        bool changed = false;
        if (seen.woken) {
            state->wakeup.Clear();
            woken = true;
        }
        if (seen.watchEvents != 0 && state->source->ConsumeChanges(seen.watchEvents)) changed = true;
        if (!changed && !woken) continue;

        std::vector<DeviceInfo> devices;
        try {
            MutexLock enumerating(state->enumerateMutex);
            if (!changed) {
                // A caller of GetDeviceList(true) enumerated and stored the
                // view: announce its list rather than enumerate twice. A
                // wake-up whose list an earlier one took has nothing left.
                if (!state->handedOff) continue;
                devices = std::move(state->handedOffDevices);
            } else {
                devices = state->source->Enumerate(false);
                MutexLock lock(state->viewMutex);
                state->devices = devices;
            }
            state->handedOff = false;
            state->handedOffDevices.clear();
        } catch (...) {
            LOG(ERROR) << "Device monitor " << state->name
                       << ": enumerating devices failed, keeping the previous list: "
                       << boost::current_exception_diagnostic_information();
            continue;
        }
        Publish(*state, monitor, std::move(devices));
    }
    state->source->OnThreadEnd();
    state.reset();
    runningThreads.fetch_sub(1, std::memory_order_acq_rel);
}

void DeviceMonitor::Publish(State& state, DeviceMonitor* monitor, std::vector<DeviceInfo> devices) {
    std::vector<DeviceInfo> removed;
    std::vector<DeviceInfo> arrived;
    Compare(state.announced, devices, removed, arrived);
    state.announced = std::move(devices);
    if (removed.empty() && arrived.empty()) return;
    // The reference keeps the monitor alive while observers run; when it is
    // the last one, the monitor is deleted right here, on its own thread.
    if (!state.TryAddRef()) return;
    monitor->Announce(removed, arrived);
    monitor->Release();
}

void DeviceMonitor::Announce(const std::vector<DeviceInfo>& removed, const std::vector<DeviceInfo>& arrived) {
    for (const DeviceInfo& device : removed) {
        try {
            Notify([this, &device](IDeviceMonitorObserver& observer) { observer.OnDeviceRemoved(*this, device); });
        } catch (...) {
            LOG(ERROR) << "Device monitor " << implementationName << ": an observer failed on the removal of "
                       << device.id << ": " << boost::current_exception_diagnostic_information();
        }
    }
    for (const DeviceInfo& device : arrived) {
        try {
            Notify([this, &device](IDeviceMonitorObserver& observer) { observer.OnDeviceArrived(*this, device); });
        } catch (...) {
            LOG(ERROR) << "Device monitor " << implementationName << ": an observer failed on the arrival of "
                       << device.id << ": " << boost::current_exception_diagnostic_information();
        }
    }
    if (listener) {
        try {
            listener->OnDeviceListChanged(implementationName);
        } catch (...) {
            LOG(ERROR) << "Device monitor " << implementationName
                       << ": the device listener failed: " << boost::current_exception_diagnostic_information();
        }
    }
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

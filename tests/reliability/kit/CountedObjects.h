// Capture objects for scenario plug-ins that count themselves in the ledger:
// a device monitor, a device listener and a capture session.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"
#include "kit/ScenarioLedger.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {

// A monitor that reports one fixed device, keeps the listener it was made with
// and counts itself in ScenarioLedger::liveMonitors. Any thread.
class GRABIX_REL_KIT_API CountedMonitor : public IDeviceMonitor {
public:
    CountedMonitor(std::string implementationName, boost::intrusive_ptr<IDeviceListener> listener);

    std::vector<DeviceInfo> GetDeviceList(bool refresh) override;
    std::string GetImplementationName() override;
    const boost::intrusive_ptr<IDeviceListener>& GetListener() const { return listener; }

    unsigned int AddRef() const override;
    unsigned int GetRefCount() const override;
    unsigned int Release() const override;

private:
    ~CountedMonitor() override;

    RefCountImpl refCount;
    const std::string implementationName;
    const boost::intrusive_ptr<IDeviceListener> listener;
};

// A listener that counts itself in ScenarioLedger::liveListeners and counts the
// calls it receives.
class GRABIX_REL_KIT_API CountedListener : public IDeviceListener {
public:
    CountedListener();

    void OnDeviceListChanged(const std::string& implementationName) override;
    int Calls() const { return calls.load(); }

    unsigned int AddRef() const override;
    unsigned int GetRefCount() const override;
    unsigned int Release() const override;

private:
    ~CountedListener() override;

    RefCountImpl refCount;
    std::atomic<int> calls{0};
};

// A session that remembers its implementation name and counts itself in
// ScenarioLedger::liveSessions.
class GRABIX_REL_KIT_API CountedSession : public ICaptureSession {
public:
    explicit CountedSession(std::string implementationName);

    void Start() override { running = true; }
    void Stop() override { running = false; }
    bool IsRunning() const override { return running; }
    SessionState GetState() const override { return SessionState::Idle; }
    SessionProgress GetProgress() const override { return {}; }
    std::string GetDescription() const override { return {}; }
    bool Wait(std::uint32_t) override { return true; }
    const std::string& GetImplementationName() const { return implementationName; }

    unsigned int AddRef() const override;
    unsigned int GetRefCount() const override;
    unsigned int Release() const override;

private:
    ~CountedSession() override;

    RefCountImpl refCount;
    const std::string implementationName;
    std::atomic<bool> running{false};
};

// Creators that make the objects above under `implementationName`.
GRABIX_REL_KIT_API MonitorCreator CountedMonitorCreator(const std::string& implementationName);
GRABIX_REL_KIT_API SessionCreator CountedSessionCreator(const std::string& implementationName);
GRABIX_REL_KIT_API MonitorAggregatorCreator CountedMonitorAggregatorCreator(const std::string& implementationName);
GRABIX_REL_KIT_API SessionAggregatorCreator CountedSessionAggregatorCreator(const std::string& implementationName);

}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

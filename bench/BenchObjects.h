// The objects the benchmark plug-ins make and the bare baselines make too:
// the same classes on both sides, so that only the way to them differs.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/ICaptureFactoryRegistrator.h"

namespace GrabixBench {

using Vornet::Grabix::CaptureSessionInitializer;
using Vornet::Grabix::DeviceInfo;
using Vornet::Grabix::ICaptureSession;
using Vornet::Grabix::ICaptureSource;
using Vornet::Grabix::IDeviceListener;
using Vornet::Grabix::IDeviceMonitor;
using Vornet::Grabix::IDeviceMonitorObserver;
using Vornet::Grabix::SessionProgress;
using Vornet::Grabix::SessionState;

// The i-th implementation name a benchmark plug-in registers ("Bench0007").
inline std::string BenchName(int index) {
    char text[32];
    std::snprintf(text, sizeof text, "Bench%04d", index);
    return text;
}

// A device monitor that knows no devices: what its creation costs is an
// allocation and an empty observer list, like any real monitor's start.
class BenchMonitor final : public Vornet::RefCounted<IDeviceMonitor> {
public:
    std::vector<DeviceInfo> GetDeviceList(bool /*refresh*/) override { return {}; }
    std::string GetImplementationName() override { return "Bench"; }

private:
    ~BenchMonitor() override = default;
};

// A capture session that does nothing.
class BenchSession final : public Vornet::RefCounted<ICaptureSession> {
public:
    void Start() override { running = true; }
    void Stop() override { running = false; }
    bool IsRunning() const override { return running; }
    SessionState GetState() const override { return SessionState::Idle; }
    SessionProgress GetProgress() const override { return {}; }
    std::string GetDescription() const override { return {}; }
    bool Wait(std::uint32_t) override { return true; }

private:
    ~BenchSession() override = default;
    bool running = false;
};

// A capture source of a chosen kind, for the session initializers.
class BenchSource final : public ICaptureSource {
public:
    explicit BenchSource(std::int32_t sourceKind) : kind(sourceKind) {}
    std::string GetId() const override { return "bench-source"; }
    std::string GetName() const override { return "Bench source"; }
    std::int32_t GetKind() const override { return kind; }
    std::string GetPath() const override { return {}; }

private:
    std::int32_t kind;
};

// An observer that counts what it hears.
class BenchObserver final : public IDeviceMonitorObserver {
public:
    void OnDeviceArrived(IDeviceMonitor& /*monitor*/, const DeviceInfo& /*device*/) override { ++arrivals; }
    void OnDeviceRemoved(IDeviceMonitor& /*monitor*/, const DeviceInfo& /*device*/) override { ++removals; }
    ~BenchObserver() override = default;

    long arrivals = 0;
    long removals = 0;
};

inline boost::intrusive_ptr<IDeviceMonitor> MakeBenchMonitor() {
    return boost::intrusive_ptr<IDeviceMonitor>(new BenchMonitor);
}

inline boost::intrusive_ptr<ICaptureSession> MakeBenchSession() {
    return boost::intrusive_ptr<ICaptureSession>(new BenchSession());
}

}  // namespace GrabixBench

// The test doubles of the suites: tagged monitors and sessions, a listener,
// a capture source of a given kind, and creators that make them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "CaptureFactory/CaptureFactory.h"

namespace Vornet {
namespace Grabix {
namespace Testing {

// A monitor that reports `tag` as its implementation name and counts its own
// destruction in `destroyed` when given one.
class TagMonitor final : public Vornet::RefCounted<IDeviceMonitor> {
public:
    explicit TagMonitor(std::string tag, std::atomic<int>* destroyed = nullptr)
        : tag(std::move(tag)), destroyed(destroyed) {}

    std::vector<DeviceInfo> GetDeviceList(bool /*refresh*/) override { return {}; }
    std::string GetImplementationName() override { return tag; }

private:
    ~TagMonitor() override {
        if (destroyed) ++*destroyed;
    }

    std::string tag;
    std::atomic<int>* destroyed;
};

inline boost::intrusive_ptr<IDeviceMonitor> MakeMonitor(const std::string& tag, std::atomic<int>* destroyed = nullptr) {
    return boost::intrusive_ptr<IDeviceMonitor>(new TagMonitor(tag, destroyed));
}

// A session that carries a tag.
class TagSession final : public Vornet::RefCounted<ICaptureSession> {
public:
    explicit TagSession(std::string tag) : tag(std::move(tag)) {}

    void Start() override {}
    void Stop() override {}
    bool IsRunning() const override { return false; }
    SessionState GetState() const override { return SessionState::Idle; }
    SessionProgress GetProgress() const override { return {}; }
    std::string GetDescription() const override { return {}; }
    bool Wait(std::uint32_t) override { return true; }
    const std::string& Tag() const { return tag; }

private:
    ~TagSession() override = default;

    std::string tag;
};

// The tag of a session made by a TagSession creator; "<null>" for a null handle.
inline std::string TagOf(const boost::intrusive_ptr<ICaptureSession>& session) {
    if (!session) return "<null>";
    const auto* tagged = dynamic_cast<const TagSession*>(session.get());
    return tagged ? tagged->Tag() : "<foreign>";
}

inline std::string TagOf(const boost::intrusive_ptr<IDeviceMonitor>& monitor) {
    return monitor ? monitor->GetImplementationName() : "<null>";
}

class FakeListener final : public Vornet::RefCounted<IDeviceListener> {
public:
    void OnDeviceListChanged(const std::string& /*implementationName*/) override {}

private:
    ~FakeListener() override = default;
};

inline boost::intrusive_ptr<FakeListener> MakeListener() {
    return boost::intrusive_ptr<FakeListener>(new FakeListener());
}

// A capture source of a given kind that counts how often its kind was asked.
class FakeSource final : public ICaptureSource {
public:
    explicit FakeSource(std::int32_t kind) : kind(kind) {}

    std::string GetId() const override { return "source-" + std::to_string(kind); }
    std::string GetName() const override { return "Test source"; }
    std::int32_t GetKind() const override {
        ++kindQueries;
        return kind;
    }
    std::string GetPath() const override { return {}; }

    std::int32_t kind;
    mutable int kindQueries = 0;
};

inline MonitorCreator MonitorMaking(const std::string& tag) {
    return [tag](const boost::intrusive_ptr<IDeviceListener>&) { return MakeMonitor(tag); };
}

inline SessionCreator SessionMaking(const std::string& tag) {
    return
        [tag](const CaptureSessionInitializer&) { return boost::intrusive_ptr<ICaptureSession>(new TagSession(tag)); };
}

inline MonitorAggregatorCreator MonitorAggregatorMaking(const std::string& tag) {
    return [tag](const boost::intrusive_ptr<ICaptureFactory>&) { return MakeMonitor(tag); };
}

inline SessionAggregatorCreator SessionAggregatorMaking(const std::string& tag) {
    return [tag](const CaptureSessionInitializer&, const boost::intrusive_ptr<ICaptureFactory>&) {
        return boost::intrusive_ptr<ICaptureSession>(new TagSession(tag));
    };
}

}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

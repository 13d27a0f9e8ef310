// The ledger instance and the counted capture objects of the scenario kit.
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {

// Holds the process-wide counters and the set of live creator states, and implements the objects
// that keep those counters current. Constructors add one and destructors take one away, while
// Release deletes the object when its count reaches zero, so a counter follows the real lifetime
// of the objects and not the handles to them. The creator functions at the end wrap the
// constructors in closures for registration. Each call here returns the same instance, and the
// first one builds it under the language's thread-safe static initialization.
ScenarioLedger& Ledger() {
    // Immortal: plug-in objects may count themselves while the process exits.
    static ScenarioLedger* const ledger = new ScenarioLedger();
    return *ledger;
}

namespace {

// The addresses serve only as identities and are never dereferenced, so looking up a state that is
// already gone is harmless.
struct LiveStates {
    std::mutex mutex;
    // Guarded by mutex.
    std::set<const void*> states;
};

LiveStates& States() {
    // Never deleted, so a state that dies during process exit still finds a usable mutex and set.
    static LiveStates* const states = new LiveStates();
    return *states;
}

}  // namespace

void NoteStateBorn(const void* state) {
    LiveStates& live = States();
    std::lock_guard<std::mutex> lock(live.mutex);
    // Insert before counting: if the set cannot allocate, the exception leaves liveStates
    // unchanged.
    live.states.insert(state);
    Ledger().liveStates.fetch_add(1);
}

void NoteStateDied(const void* state) noexcept {
    LiveStates& live = States();
    std::lock_guard<std::mutex> lock(live.mutex);
    // Nothing erased means the address is not registered as alive, so liveStates must not drop
    // again. One birth followed by two deaths ends with liveStates back at its old value and
    // repeatedStateDestructions one higher. A new state at a reused address is inserted afresh and
    // counts normally.
    if (live.states.erase(state) == 0) {
        Ledger().repeatedStateDestructions.fetch_add(1);
        return;
    }
    Ledger().liveStates.fetch_sub(1);
}

Slot SlotOf(const std::string& pluginName) {
    if (pluginName == "GrabixCommon") return kCommon;
    if (pluginName == "GrabixCamcorder") return kCamcorder;
    if (pluginName == "GrabixCamera") return kCamera;
    // The match is exact and case-sensitive, so an empty name also ends here.
    throw std::invalid_argument("not a built-in plug-in name: " + pluginName);
}

CountedMonitor::CountedMonitor(std::string name, boost::intrusive_ptr<IDeviceListener> monitorListener)
    : implementationName(std::move(name)), listener(std::move(monitorListener)) {
    Ledger().liveMonitors.fetch_add(1);
}

CountedMonitor::~CountedMonitor() { Ledger().liveMonitors.fetch_sub(1); }

std::vector<DeviceInfo> CountedMonitor::GetDeviceList(bool /*refresh*/) {
    // The list is built anew from the name on each call, whatever refresh says; "Alpha" yields one
    // device whose first field is "Alpha-0".
    return {DeviceInfo{implementationName + "-0", "Counted device", "/dev/null", DeviceKind::Camera}};
}

std::string CountedMonitor::GetImplementationName() { return implementationName; }

unsigned int CountedMonitor::AddRef() const { return refCount.AddRefImpl(); }
unsigned int CountedMonitor::GetRefCount() const { return refCount.GetRefCountImpl(); }
unsigned int CountedMonitor::Release() const {
    // Keep the result in a local, because refCount is destroyed along with the object and cannot
    // be read after the delete.
    const unsigned int left = refCount.ReleaseImpl();
    if (left == 0) delete this;
    return left;
}

CountedListener::CountedListener() { Ledger().liveListeners.fetch_add(1); }
CountedListener::~CountedListener() { Ledger().liveListeners.fetch_sub(1); }

void CountedListener::OnDeviceListChanged(const std::string& /*implementationName*/) { calls.fetch_add(1); }

unsigned int CountedListener::AddRef() const { return refCount.AddRefImpl(); }
unsigned int CountedListener::GetRefCount() const { return refCount.GetRefCountImpl(); }
unsigned int CountedListener::Release() const {
    const unsigned int left = refCount.ReleaseImpl();
    if (left == 0) delete this;
    return left;
}

CountedSession::CountedSession(std::string name) : implementationName(std::move(name)) {
    Ledger().liveSessions.fetch_add(1);
}

CountedSession::~CountedSession() { Ledger().liveSessions.fetch_sub(1); }

unsigned int CountedSession::AddRef() const { return refCount.AddRefImpl(); }
unsigned int CountedSession::GetRefCount() const { return refCount.GetRefCountImpl(); }
unsigned int CountedSession::Release() const {
    const unsigned int left = refCount.ReleaseImpl();
    if (left == 0) delete this;
    return left;
}

MonitorCreator CountedMonitorCreator(const std::string& implementationName) {
    // The name is captured by value, so the creator stays usable after the caller's string is
    // gone.
    return [implementationName](const boost::intrusive_ptr<IDeviceListener>& listener) {
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(implementationName, listener));
    };
}

SessionCreator CountedSessionCreator(const std::string& implementationName) {
    return [implementationName](const CaptureSessionInitializer& /*initializer*/) {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(implementationName));
    };
}

MonitorAggregatorCreator CountedMonitorAggregatorCreator(const std::string& implementationName) {
    return [implementationName](const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) {
        // An aggregator creator receives no listener, so GetListener() on this monitor returns a
        // null handle.
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(implementationName, nullptr));
    };
}

SessionAggregatorCreator CountedSessionAggregatorCreator(const std::string& implementationName) {
    return [implementationName](const CaptureSessionInitializer& /*initializer*/,
                                const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(implementationName));
    };
}

}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

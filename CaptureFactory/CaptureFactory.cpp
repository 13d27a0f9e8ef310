// The capture factory: creation entry, registry, object creation and the
// fallback "Stub" monitor.
#include "CaptureFactory/CaptureFactory.h"

#include <atomic>
#include <thread>
#include <utility>

#include "Core/PluginLoader/PluginLoader.h"
#include "errors/AttachCallStack.h"
#include "foundation/Mutex.h"

namespace Vornet {
namespace Grabix {
namespace {

// The kind value of an AVCHD capture source.
constexpr std::int32_t kAvchdSourceKind = static_cast<std::int32_t>(DeviceKind::AVCHD);

// Module-level state of Create. Deliberately immortal: a Create racing with
// process exit must not meet a destroyed mutex.
struct CreationState {
    // Held for the whole of every Create call. Not recursive.
    Mutex factoryCreationMutex;
    // The thread that holds factoryCreationMutex, so that a re-entrant Create
    // from a plug-in entry point is refused instead of deadlocking.
    std::atomic<std::thread::id> owner{};
    // The capture plug-ins, in loading order.
    const std::vector<std::string> capturePlugins{"GrabixCommon", "GrabixCamcorder", "GrabixCamera"};
};

// The static is initialised under the language's guard, so racing first callers get the same state
// and later calls only return it. If the allocation throws, the next call tries again.
CreationState& Creation() {
    static CreationState* const state = new CreationState();
    return *state;
}

// A device monitor that knows no devices: the fallback when no plug-in
// supplied a monitor. It never changes and never notifies.
class DeviceMonitorEmpty : public IDeviceMonitor {
public:
    DeviceMonitorEmpty() = default;

    // A fresh empty list for either value of `refresh`, since there is nothing to rescan.
    std::vector<DeviceInfo> GetDeviceList(bool /*refresh*/) override { return {}; }
    std::string GetImplementationName() override { return "Stub"; }

private:
    // Private, so that a monitor cannot be put on the stack or deleted by a holder; Release is the
    // way to end it.
    ~DeviceMonitorEmpty() override = default;

public:
    unsigned int AddRef() const override { return refCount.AddRefImpl(); }
    unsigned int GetRefCount() const override { return refCount.GetRefCountImpl(); }
    // The count is kept in a local because `refCount` no longer exists after `delete this`.
    unsigned int Release() const override {
        const unsigned int left = refCount.ReleaseImpl();
        if (left == 0) delete this;
        return left;
    }

private:
    RefCountImpl refCount;
};

// The "Stub" monitor creator. The listener is neither read nor kept.
boost::intrusive_ptr<IDeviceMonitor> CreateDeviceMonitorEmpty(
    const boost::intrusive_ptr<IDeviceListener>& /*listener*/) {
    // The handle's constructor takes the first reference, so the new object is owned from here on
    // and goes away with its last handle.
    return boost::intrusive_ptr<IDeviceMonitor>(new DeviceMonitorEmpty);
}

}  // namespace

boost::intrusive_ptr<ICaptureFactory> CaptureFactory::Create() {
    CreationState& state = Creation();
    // Read before the lock on purpose. Only the current thread can have stored its own id, so a
    // match means that this thread already holds the mutex and would wait for itself. Another
    // thread's id, or the empty id, does not match, and the call goes on to wait its turn.
    if (state.owner.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        GRABIX_RAISE_CAPTURE_EXCEPTION(std::string(
            "CaptureFactory::Create was called from a plug-in entry point while a factory was being created on "
            "the same thread; a plug-in must not create a factory from its Registrator"));
    }
    MutexLock lock(state.factoryCreationMutex);
    // Stored only once the mutex is held, so that one thread at a time writes `owner`.
    state.owner.store(std::this_thread::get_id(), std::memory_order_release);
    // Declared after `lock` and therefore destroyed before it: the id is cleared while the mutex
    // is still held. In the other order, this thread could wipe the id that the next holder had
    // just stored. It also runs when loading or registration throws, so a failed Create does not
    // leave its thread refused for good.
    struct OwnerReset {
        std::atomic<std::thread::id>& owner;
        ~OwnerReset() { owner.store(std::thread::id(), std::memory_order_release); }
    } ownerReset{state.owner};

    // The handle owns the factory through all the steps below, so an exception in any of them
    // frees it together with the creators registered so far.
    boost::intrusive_ptr<CaptureFactory> factory(new CaptureFactory());
    // The registrator base is private, so this conversion compiles only inside the class. The
    // pointer owns nothing.
    ICaptureFactoryRegistrator* registrator = factory.get();
    // Must come before the fallbacks. The first creator put into an empty map also becomes its
    // default, so a "Stub" registered earlier would take that place from the plug-ins.
    Core::PluginLoader::Instance().LoadPlugins(state.capturePlugins, "Registrator", registrator);

    // Registering through the normal path makes "Stub" the default too, and lists it among the
    // camera implementations.
    if (factory->cameraMonitorCreators.empty()) {
        registrator->RegisterCameraMonitorCreator("Stub", MonitorCreator(&CreateDeviceMonitorEmpty));
    }
    // Checked apart from the cameras: a plug-in that supplies only camera monitors still leaves
    // AVCHD with the "Stub" monitor.
    if (factory->avchdMonitorCreators.empty()) {
        registrator->RegisterAVCHDMonitorCreator("Stub", MonitorCreator(&CreateDeviceMonitorEmpty));
    }
    // The slots for capture sessions get no such fallback; asking for a session that nobody
    // registered raises an exception at that time.
    if (!factory->monitorAggregatorCreator) {
        registrator->RegisterDeviceMonitorAggregatorCreator(
            [](const boost::intrusive_ptr<ICaptureFactory>& /*factory*/) { return CreateDeviceMonitorEmpty(nullptr); });
    }
    // Move the one reference into the result: none added, none given up.
    return boost::intrusive_ptr<ICaptureFactory>(factory.detach(), false);
}

// The reference stays valid until the process ends, because the state behind it is never freed.
const std::vector<std::string>& CaptureFactory::GetCapturePluginList() { return Creation().capturePlugins; }

CaptureFactory::CaptureFactory() = default;
CaptureFactory::CaptureFactory(const CaptureFactory& other) = default;
CaptureFactory& CaptureFactory::operator=(const CaptureFactory& other) = default;
CaptureFactory::~CaptureFactory() = default;

unsigned int CaptureFactory::AddRef() const { return refCount.AddRefImpl(); }

unsigned int CaptureFactory::GetRefCount() const { return refCount.GetRefCountImpl(); }

unsigned int CaptureFactory::Release() const {
    const unsigned int left = refCount.ReleaseImpl();
    if (left == 0) delete this;
    return left;
}

// Registration.

void CaptureFactory::RegisterMonitorCreatorImpl(const std::string& name, MonitorCreator creator,
                                                MonitorCreatorMap& creators) {
    // The first creator is stored twice, under the default name and under its own. Registering
    // "One" and then "Two" in an empty map gives three entries: the default and "One" lead to the
    // first creator, "Two" to the second.
    if (creators.empty()) {
        // Copied, not moved, because the creator is needed again for the entry under its own name.
        creators.emplace(Proc::ImplNames::DEFAULT, creator);
    }
    // `emplace` leaves an existing entry alone, so for a repeated name the creator registered
    // first stays in force.
    creators.emplace(name, std::move(creator));
}

void CaptureFactory::RegisterCaptureSessionCreatorImpl(const std::string& name, SessionCreator creator,
                                                       SessionCreatorMap& creators) {
    // The same rule as for monitors, applied to each session map by itself: cameras and AVCHD each
    // have their own default.
    if (creators.empty()) {
        creators.emplace(Proc::ImplNames::DEFAULT, creator);
    }
    creators.emplace(name, std::move(creator));
}

void CaptureFactory::RegisterAVCHDMonitorCreator(const std::string& name, MonitorCreator creator) {
    RegisterMonitorCreatorImpl(name, std::move(creator), avchdMonitorCreators);
}

void CaptureFactory::RegisterAVCHDCaptureSessionCreator(const std::string& name, SessionCreator creator) {
    RegisterCaptureSessionCreatorImpl(name, std::move(creator), avchdSessionCreators);
}

void CaptureFactory::RegisterCameraMonitorCreator(const std::string& name, MonitorCreator creator) {
    RegisterMonitorCreatorImpl(name, std::move(creator), cameraMonitorCreators);
    // Names are kept in registration order, which the sorted map would lose. The default alias is
    // not added here.
    cameraMonitorImplementations.push_back(name);
}

void CaptureFactory::RegisterCameraCaptureSessionCreator(const std::string& name, SessionCreator creator) {
    RegisterCaptureSessionCreatorImpl(name, std::move(creator), cameraSessionCreators);
}

void CaptureFactory::RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorCreator creator) {
    // A single slot: a later registration replaces the earlier one, unlike the maps, where the
    // first one stays.
    monitorAggregatorCreator = std::move(creator);
}

void CaptureFactory::RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorCreator creator) {
    sessionAggregatorCreator = std::move(creator);
}

void CaptureFactory::RegisterDeviceListener(const boost::intrusive_ptr<IDeviceListener>& listener) {
    // Shares ownership of the listener and drops the previous one. Monitor creators are handed the
    // listener held when the monitor is created, so a change here does not reach calls already
    // made.
    deviceListener = listener;
}

// Creation.

boost::intrusive_ptr<IDeviceMonitor> CaptureFactory::CreateMonitorImpl(
    const std::string& name, const MonitorCreatorMap& creators, const boost::intrusive_ptr<IDeviceListener>& listener) {
    const auto found = creators.find(name);
    if (found == creators.end()) {
        // Both monitor kinds report through here, so the message gives the name but not which map
        // was searched.
        GRABIX_RAISE_CAPTURE_EXCEPTION("Cannot find device monitor creator implementation with name: " + name);
    }
    return found->second(listener);
}

boost::intrusive_ptr<IDeviceMonitor> CaptureFactory::CreateAVCHDMonitor(const std::string& name) const {
    return CreateMonitorImpl(name, avchdMonitorCreators, deviceListener);
}

boost::intrusive_ptr<IDeviceMonitor> CaptureFactory::CreateCameraMonitor(const std::string& name) const {
    return CreateMonitorImpl(name, cameraMonitorCreators, deviceListener);
}

boost::intrusive_ptr<ICaptureSession> CaptureFactory::CreateCaptureSession(const CaptureSessionInitializer& initializer,
                                                                           const std::string& name) const {
    const CaptureSourceList* sources = initializer.sources.get();
    if (!sources) {
        GRABIX_RAISE_CAPTURE_EXCEPTION("Cannot create capture session " + name +
                                       ": the initializer's source list is null");
    }
    // The camera map serves every list that is not exactly one AVCHD source. One AVCHD source
    // selects the AVCHD map; two AVCHD sources, or an empty list, stay with the cameras.
    const SessionCreatorMap* creators = &cameraSessionCreators;
    if (sources->size() == 1) {
        const std::shared_ptr<const ICaptureSource>& source = sources->front();
        // Checked because the kind is read through this pointer next. In longer lists the entries
        // are not looked at here.
        if (!source) {
            GRABIX_RAISE_CAPTURE_EXCEPTION("Cannot create capture session " + name +
                                           ": the initializer's only source is null");
        }
        if (source->GetKind() == kAvchdSourceKind) {
            creators = &avchdSessionCreators;
        }
    }
    // Only the chosen map is searched: a name registered just for cameras is not found for a
    // single AVCHD source.
    const auto found = creators->find(name);
    if (found == creators->end()) {
        GRABIX_RAISE_CAPTURE_EXCEPTION("Cannot find capture session creator implementation with name: " + name);
    }
    return found->second(initializer);
}

boost::intrusive_ptr<IDeviceMonitor> CaptureFactory::CreateDeviceMonitorAggregator(
    const boost::intrusive_ptr<ICaptureFactory>& factory) const {
    if (!monitorAggregatorCreator) {
        GRABIX_RAISE_CAPTURE_EXCEPTION(std::string("Device monitor aggregator creator not registered"));
    }
    // The creator gets the handle passed by the caller; this object does not put itself in its
    // place.
    return monitorAggregatorCreator(factory);
}

boost::intrusive_ptr<ICaptureSession> CaptureFactory::CreateCaptureSessionAggregator(
    const CaptureSessionInitializer& initializer, const boost::intrusive_ptr<ICaptureFactory>& factory) const {
    // Create installs no default for this slot, so a missing session aggregator shows up here, on
    // first use, and not while the factory is built.
    if (!sessionAggregatorCreator) {
        GRABIX_RAISE_CAPTURE_EXCEPTION(std::string("Capture session aggregator creator not registered"));
    }
    return sessionAggregatorCreator(initializer, factory);
}

const std::vector<std::string>& CaptureFactory::GetCameraMonitorImplementationList() const {
    // Refers to the factory's own member, so the caller must keep the factory alive while using
    // it.
    return cameraMonitorImplementations;
}

}  // namespace Grabix
}  // namespace Vornet

// Tests of the binary contract with separately built plug-ins and hosts: the
// virtual-table slot of every interface operation, virtual bases, and which
// special members are reachable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "CaptureFactory/CaptureFactory.h"

namespace UnitTests {
namespace {

using namespace Vornet;
using namespace Vornet::Grabix;

// True when B is a virtual base of D: a pointer to a member of a virtual base
// cannot be converted to a pointer to a member of the derived class.
template <class B, class D>
constexpr bool kIsVirtualBase = std::is_base_of_v<B, D> && !std::is_convertible_v<int B::*, int D::*>;

template <class T, class = void>
struct CanNewDefault : std::false_type {};
template <class T>
struct CanNewDefault<T, std::void_t<decltype(::new T())>> : std::true_type {};
template <class T, class = void>
struct CanNewCopy : std::false_type {};
template <class T>
struct CanNewCopy<T, std::void_t<decltype(::new T(std::declval<const T&>()))>> : std::true_type {};

using Publisher = Core::EventPublisher<IDeviceMonitorObserver>;

static_assert(kIsVirtualBase<IRefCountable, ICaptureFactory>);
static_assert(kIsVirtualBase<IRefCountable, IDeviceMonitor>);
static_assert(kIsVirtualBase<IRefCountable, ICaptureSession>);
static_assert(kIsVirtualBase<IRefCountable, IDeviceListener>);
static_assert(kIsVirtualBase<ICaptureSession, IImportSession>);
static_assert(kIsVirtualBase<ICaptureSession, ICameraSession>);
static_assert(std::is_base_of_v<SessionObserverList, ICaptureSession> &&
                  !kIsVirtualBase<SessionObserverList, ICaptureSession>,
              "a session's observer list is a plain base");
static_assert(kIsVirtualBase<ICaptureFactory, CaptureFactory>);
static_assert(kIsVirtualBase<Publisher, DeviceObserverList>);
static_assert(kIsVirtualBase<Publisher, IDeviceMonitor>);
static_assert(std::is_base_of_v<DeviceObserverList, IDeviceMonitor> &&
                  !kIsVirtualBase<DeviceObserverList, IDeviceMonitor>,
              "a monitor's observer list is a plain base");
static_assert(kIsVirtualBase<std::exception, Vornet::Exception>);
static_assert(kIsVirtualBase<boost::exception, Vornet::Exception>);
static_assert(kIsVirtualBase<Vornet::Exception, CaptureException>);

// The registration interface is a private base: a host cannot convert to it.
static_assert(std::is_base_of_v<ICaptureFactoryRegistrator, CaptureFactory>);
static_assert(!std::is_convertible_v<CaptureFactory*, ICaptureFactoryRegistrator*>);
static_assert(std::is_convertible_v<CaptureFactory*, ICaptureFactory*>);

// Counted objects and interfaces are deleted only by their own Release.
static_assert(!std::is_destructible_v<IRefCountable>);
static_assert(!std::is_destructible_v<ICaptureFactory>);
static_assert(!std::is_destructible_v<ICaptureFactoryRegistrator>);
static_assert(!std::is_destructible_v<CaptureFactory>);
static_assert(!std::is_destructible_v<IDeviceMonitor>);
static_assert(!std::is_destructible_v<ICaptureSession>);
static_assert(!std::is_destructible_v<IDeviceListener>);
static_assert(!std::is_destructible_v<IDeviceMonitorObserver>);
static_assert(!std::is_destructible_v<ICaptureSessionObserver>);
static_assert(!std::is_destructible_v<IImportSession>);
static_assert(!std::is_destructible_v<ICameraSession>);
static_assert(std::has_virtual_destructor_v<ICaptureSource> && std::is_destructible_v<ICaptureSource>);
static_assert(std::has_virtual_destructor_v<ICaptureFactoryRegistrator>);
static_assert(std::has_virtual_destructor_v<Publisher>);

// Only Create makes a factory; a copy can be made from an existing one.
static_assert(!CanNewDefault<CaptureFactory>::value);
static_assert(CanNewCopy<CaptureFactory>::value);
static_assert(std::is_copy_assignable_v<CaptureFactory>);

// Observer lists, and so monitors, cannot be copied.
struct ConcreteMonitor final : IDeviceMonitor {
    std::vector<DeviceInfo> GetDeviceList(bool) override { return {}; }
    std::string GetImplementationName() override { return {}; }
    unsigned int AddRef() const override { return 0; }
    unsigned int GetRefCount() const override { return 0; }
    unsigned int Release() const override { return 0; }
    ~ConcreteMonitor() override = default;
};
static_assert(std::is_destructible_v<ConcreteMonitor>);
static_assert(!std::is_copy_constructible_v<ConcreteMonitor>);
static_assert(!std::is_copy_assignable_v<ConcreteMonitor>);
static_assert(!std::is_copy_assignable_v<IDeviceMonitor>);
static_assert(!std::is_copy_constructible_v<DeviceObserverList>);
static_assert(!std::is_copy_assignable_v<DeviceObserverList>);

// Classes that add one virtual operation after everything their base declares:
// its slot tells how many slots the base occupies, destructors included.
struct AfterRefCountable : IRefCountable {
    virtual void Added() = 0;
};
struct AfterFactory : ICaptureFactory {
    virtual void Added() = 0;
};
struct AfterRegistrator : ICaptureFactoryRegistrator {
    virtual void Added() = 0;
};
struct AfterPublisher : Publisher {
    virtual void Added() = 0;
};
struct AfterMonitor : IDeviceMonitor {
    virtual void Added() = 0;
};
struct AfterSource : ICaptureSource {
    virtual void Added() = 0;
};
struct AfterObserver : IDeviceMonitorObserver {
    virtual void Added() = 0;
};
struct AfterSession : ICaptureSession {
    virtual void Added() = 0;
};
struct AfterSessionObserver : ICaptureSessionObserver {
    virtual void Added() = 0;
};
struct AfterImportSession : IImportSession {
    virtual void Added() = 0;
};
struct AfterCameraSession : ICameraSession {
    virtual void Added() = 0;
};

// The virtual-table slot a pointer to a virtual member designates, or -1 when
// it designates no virtual function. Itanium C++ ABI: the first word holds
// 1 + the slot's byte offset; the ARM variant keeps the offset there and marks
// virtual functions in the low bit of the adjustment word.
template <class MemberPointer>
long SlotOf(MemberPointer member) {
    static_assert(sizeof(MemberPointer) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    std::memcpy(words, &member, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
    if ((words[1] & 1) == 0) return -1;
    return static_cast<long>(words[0] / sizeof(void*));
#else
    if ((words[0] & 1) == 0) return -1;
    return static_cast<long>((words[0] - 1) / sizeof(void*));
#endif
}

TEST(BinaryLayout, EveryInterfaceOperationSitsInItsSlot) {
#if !defined(__GXX_ABI_VERSION)
    GTEST_SKIP() << "slots are read with the Itanium C++ ABI's member pointer encoding";
#endif
    struct Case {
        const char* operation;
        long slot;
        long expected;
    };
    // Slots count from 0; a virtual destructor takes two (complete, deleting).
    // IRefCountable: destructor 0-1. ICaptureFactory shares IRefCountable's
    // table. ICaptureFactoryRegistrator: destructor 7-8, after its operations.
    // IDeviceMonitor's table starts with its observer list's (EventPublisher:
    // Subscribe, Unsubscribe, destructor 2-3); IRefCountable has its own table.
    const Case cases[] = {
        {"IRefCountable::AddRef", SlotOf(&IRefCountable::AddRef), 2},
        {"IRefCountable::GetRefCount", SlotOf(&IRefCountable::GetRefCount), 3},
        {"IRefCountable::Release", SlotOf(&IRefCountable::Release), 4},
        {"(first operation after IRefCountable)", SlotOf(&AfterRefCountable::Added), 5},

        {"ICaptureFactory::CreateAVCHDMonitor", SlotOf(&ICaptureFactory::CreateAVCHDMonitor), 5},
        {"ICaptureFactory::CreateCameraMonitor", SlotOf(&ICaptureFactory::CreateCameraMonitor), 6},
        {"ICaptureFactory::CreateCaptureSession", SlotOf(&ICaptureFactory::CreateCaptureSession), 7},
        {"ICaptureFactory::CreateDeviceMonitorAggregator", SlotOf(&ICaptureFactory::CreateDeviceMonitorAggregator), 8},
        {"ICaptureFactory::CreateCaptureSessionAggregator", SlotOf(&ICaptureFactory::CreateCaptureSessionAggregator),
         9},
        {"ICaptureFactory::GetCameraMonitorImplementationList",
         SlotOf(&ICaptureFactory::GetCameraMonitorImplementationList), 10},
        {"(first operation after ICaptureFactory)", SlotOf(&AfterFactory::Added), 11},

        {"ICaptureFactoryRegistrator::RegisterAVCHDMonitorCreator",
         SlotOf(&ICaptureFactoryRegistrator::RegisterAVCHDMonitorCreator), 0},
        {"ICaptureFactoryRegistrator::RegisterAVCHDCaptureSessionCreator",
         SlotOf(&ICaptureFactoryRegistrator::RegisterAVCHDCaptureSessionCreator), 1},
        {"ICaptureFactoryRegistrator::RegisterCameraMonitorCreator",
         SlotOf(&ICaptureFactoryRegistrator::RegisterCameraMonitorCreator), 2},
        {"ICaptureFactoryRegistrator::RegisterCameraCaptureSessionCreator",
         SlotOf(&ICaptureFactoryRegistrator::RegisterCameraCaptureSessionCreator), 3},
        {"ICaptureFactoryRegistrator::RegisterDeviceMonitorAggregatorCreator",
         SlotOf(&ICaptureFactoryRegistrator::RegisterDeviceMonitorAggregatorCreator), 4},
        {"ICaptureFactoryRegistrator::RegisterCameraCaptureSessionAggregatorCreator",
         SlotOf(&ICaptureFactoryRegistrator::RegisterCameraCaptureSessionAggregatorCreator), 5},
        {"ICaptureFactoryRegistrator::RegisterDeviceListener",
         SlotOf(&ICaptureFactoryRegistrator::RegisterDeviceListener), 6},
        {"(first operation after ICaptureFactoryRegistrator)", SlotOf(&AfterRegistrator::Added), 9},

        {"EventPublisher::Subscribe", SlotOf(&Publisher::Subscribe), 0},
        {"EventPublisher::Unsubscribe", SlotOf(&Publisher::Unsubscribe), 1},
        {"(first operation after EventPublisher)", SlotOf(&AfterPublisher::Added), 4},

        {"IDeviceMonitor::Subscribe", SlotOf(&IDeviceMonitor::Subscribe), 0},
        {"IDeviceMonitor::Unsubscribe", SlotOf(&IDeviceMonitor::Unsubscribe), 1},
        {"IDeviceMonitor::GetDeviceList", SlotOf(&IDeviceMonitor::GetDeviceList), 4},
        {"IDeviceMonitor::GetImplementationName", SlotOf(&IDeviceMonitor::GetImplementationName), 5},
        {"(first operation after IDeviceMonitor)", SlotOf(&AfterMonitor::Added), 6},
        {"IDeviceMonitor::AddRef", SlotOf(&IDeviceMonitor::AddRef), 2},
        {"IDeviceMonitor::Release", SlotOf(&IDeviceMonitor::Release), 4},

        {"ICaptureSource::GetId", SlotOf(&ICaptureSource::GetId), 0},
        {"ICaptureSource::GetName", SlotOf(&ICaptureSource::GetName), 1},
        {"ICaptureSource::GetKind", SlotOf(&ICaptureSource::GetKind), 2},
        {"ICaptureSource::GetPath", SlotOf(&ICaptureSource::GetPath), 3},
        {"(first operation after ICaptureSource)", SlotOf(&AfterSource::Added), 6},

        {"IDeviceMonitorObserver::OnDeviceArrived", SlotOf(&IDeviceMonitorObserver::OnDeviceArrived), 0},
        {"IDeviceMonitorObserver::OnDeviceRemoved", SlotOf(&IDeviceMonitorObserver::OnDeviceRemoved), 1},
        {"(first operation after IDeviceMonitorObserver)", SlotOf(&AfterObserver::Added), 4},

        // ICaptureSession's table starts with its observer list's, as IDeviceMonitor's.
        {"ICaptureSession::Subscribe", SlotOf(&ICaptureSession::Subscribe), 0},
        {"ICaptureSession::Unsubscribe", SlotOf(&ICaptureSession::Unsubscribe), 1},
        {"ICaptureSession::Start", SlotOf(&ICaptureSession::Start), 4},
        {"ICaptureSession::Stop", SlotOf(&ICaptureSession::Stop), 5},
        {"ICaptureSession::IsRunning", SlotOf(&ICaptureSession::IsRunning), 6},
        {"ICaptureSession::GetState", SlotOf(&ICaptureSession::GetState), 7},
        {"ICaptureSession::GetProgress", SlotOf(&ICaptureSession::GetProgress), 8},
        {"ICaptureSession::GetDescription", SlotOf(&ICaptureSession::GetDescription), 9},
        {"ICaptureSession::Wait", SlotOf(&ICaptureSession::Wait), 10},
        {"(first operation after ICaptureSession)", SlotOf(&AfterSession::Added), 11},

        {"ICaptureSessionObserver::OnSessionProgress", SlotOf(&ICaptureSessionObserver::OnSessionProgress), 0},
        {"ICaptureSessionObserver::OnSessionEnded", SlotOf(&ICaptureSessionObserver::OnSessionEnded), 1},
        {"ICaptureSessionObserver::OnFrame", SlotOf(&ICaptureSessionObserver::OnFrame), 2},
        {"(first operation after ICaptureSessionObserver)", SlotOf(&AfterSessionObserver::Added), 5},

        // The session kinds have tables of their own (ICaptureSession is a
        // virtual base with data, so it cannot be their primary base). Their
        // table first repeats the overriders of the virtual bases' destructors
        // and counting operations (slots 0-4), then their own operations.
        {"IImportSession::GetRecordings", SlotOf(&IImportSession::GetRecordings), 5},
        {"(first operation after IImportSession)", SlotOf(&AfterImportSession::Added), 6},
        {"ICameraSession::GetFormats", SlotOf(&ICameraSession::GetFormats), 5},
        {"ICameraSession::GetFormat", SlotOf(&ICameraSession::GetFormat), 6},
        {"(first operation after ICameraSession)", SlotOf(&AfterCameraSession::Added), 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.slot, c.expected) << c.operation << " is in slot " << c.slot << ", expected slot " << c.expected;
    }
}

}  // namespace
}  // namespace UnitTests

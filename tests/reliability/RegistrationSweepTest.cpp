// Allocation-failure sweep of the registration operations: a failure leaves a
// registry that the operation may leave.
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"
#include "plugins/CountedRegistrations.h"
#include "support/CaptureHelpers.h"
#include "support/FactoryPeer.h"
#include "support/FaultInjection.h"
#include "support/LoaderState.h"
#include "support/LogCapture.h"
#include "support/Sweep.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {
namespace {

// A creator that std::function must keep on the heap and whose tag is too long
// for the short-string buffer, so that every copy allocates. Counts its copies.
struct TaggedCreator {
    // Copies alive now: both constructors raise it and the destructor lowers it, so it returns to
    // zero once every std::function holding a creator is gone. Iteration checks that after each
    // run.
    static std::atomic<int> live;

    explicit TaggedCreator(std::string creatorTag) : tag(std::move(creatorTag)) { live.fetch_add(1); }
    // If copying the tag throws, the body never runs and neither does the destructor, so a failed
    // copy leaves the count balanced. Declaring this constructor also suppresses the implicit move
    // constructor, so moving a creator copies its tag and allocates too.
    TaggedCreator(const TaggedCreator& other) : tag(other.tag) { live.fetch_add(1); }
    TaggedCreator& operator=(const TaggedCreator&) = delete;
    ~TaggedCreator() { live.fetch_sub(1); }

    // The four call operators differ only in their parameters, which lets one creator type convert
    // to each of the four std::function kinds. Each object made carries the tag as its name, so
    // MadeBy can tell which creator produced it.
    boost::intrusive_ptr<IDeviceMonitor> operator()(const boost::intrusive_ptr<IDeviceListener>& listener) const {
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(tag, listener));
    }
    boost::intrusive_ptr<ICaptureSession> operator()(const CaptureSessionInitializer&) const {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(tag));
    }
    // An aggregator creator receives the factory instead of a listener, so the monitor is made
    // without one.
    boost::intrusive_ptr<IDeviceMonitor> operator()(const boost::intrusive_ptr<ICaptureFactory>&) const {
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(tag, nullptr));
    }
    boost::intrusive_ptr<ICaptureSession> operator()(const CaptureSessionInitializer&,
                                                     const boost::intrusive_ptr<ICaptureFactory>&) const {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(tag));
    }

    std::string tag;
};
std::atomic<int> TaggedCreator::live{0};

// The tags and the new name are 32, 33 and 37 characters long, more than the 15 or 22 that common
// standard libraries store inside the string itself. Shortening them would take away allocations
// that the sweep is meant to fail.
const std::string kOldTag = "an earlier creator of this sweep";
const std::string kNewTag = "the creator registered under test";
const std::string kNewName = "an implementation name that allocates";

// Registers a creator of kind `what` made from `creator` under `name` (or the
// listener, for Registration::Listener).
void Register(ICaptureFactoryRegistrator& registrator, Registration what, const std::string& name,
              const TaggedCreator& creator, const boost::intrusive_ptr<IDeviceListener>& listener) {
    // The std::function is built from the creator inside this call, so when Register runs armed,
    // the allocations of that conversion can fail as well as those of the registry. The aggregator
    // kinds ignore the name, and only the listener kind uses the listener.
    switch (what) {
        case Registration::CameraMonitor:
            registrator.RegisterCameraMonitorCreator(name, MonitorCreator(creator));
            break;
        case Registration::AvchdMonitor:
            registrator.RegisterAVCHDMonitorCreator(name, MonitorCreator(creator));
            break;
        case Registration::CameraSession:
            registrator.RegisterCameraCaptureSessionCreator(name, SessionCreator(creator));
            break;
        case Registration::AvchdSession:
            registrator.RegisterAVCHDCaptureSessionCreator(name, SessionCreator(creator));
            break;
        case Registration::MonitorAggregator:
            registrator.RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorCreator(creator));
            break;
        case Registration::SessionAggregator:
            registrator.RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorCreator(creator));
            break;
        case Registration::Listener:
            registrator.RegisterDeviceListener(listener);
            break;
    }
}

// The tag of what `factory` makes for kind `what` under `name`: "<missing>"
// for a CaptureException, "<empty>" for std::bad_function_call.
std::string MadeBy(CaptureFactory& factory, Registration what, const std::string& name) {
    // The handle takes a reference of its own and drops it on return, so the caller must already
    // hold one; otherwise the factory would be destroyed here.
    const boost::intrusive_ptr<ICaptureFactory> handle(&factory);
    try {
        switch (what) {
            case Registration::CameraMonitor:
                return NameOf(factory.CreateCameraMonitor(name));
            case Registration::AvchdMonitor:
                return NameOf(factory.CreateAVCHDMonitor(name));
            case Registration::CameraSession:
                // An initializer without sources selects the camera sessions; exactly one AVCHD
                // source, as in the next case, selects the AVCHD sessions.
                return NameOf(factory.CreateCaptureSession(InitializerOf({}), name));
            case Registration::AvchdSession:
                return NameOf(
                    factory.CreateCaptureSession(InitializerOf({static_cast<std::int32_t>(DeviceKind::AVCHD)}), name));
            case Registration::MonitorAggregator:
                return NameOf(factory.CreateDeviceMonitorAggregator(handle));
            case Registration::SessionAggregator:
                return NameOf(factory.CreateCaptureSessionAggregator(InitializerOf({}), handle));
            case Registration::Listener:
                return "<listener>";
        }
    } catch (const CaptureException&) {
        return "<missing>";
    } catch (const std::bad_function_call&) {
        return "<empty>";
    }
    return "<unknown kind>";
}

// Returns a reference into the given snapshot, so callers can edit the expected names in place.
// The default branch serves camera monitors but would also catch the aggregators and the listener,
// so check IsNamed first.
std::vector<std::string>& MapOf(RegistrySnapshot& snapshot, Registration what) {
    switch (what) {
        case Registration::AvchdMonitor:
            return snapshot.avchdMonitors;
        case Registration::CameraSession:
            return snapshot.cameraSessions;
        case Registration::AvchdSession:
            return snapshot.avchdSessions;
        default:
            return snapshot.cameraMonitors;
    }
}

bool IsNamed(Registration what) {
    return what == Registration::CameraMonitor || what == Registration::AvchdMonitor ||
           what == Registration::CameraSession || what == Registration::AvchdSession;
}

struct RegistrationCase {
    const char* label;
    Registration what;
    // The factory already holds a creator of every kind (tagged kOldTag).
    bool prefilled;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.label; }

// Each kind appears twice because the paths differ: the first named registration into an empty map
// also adds the DEFAULT entry, while a filled factory already has one. For aggregators and the
// listener, the second case replaces an occupied slot.
const RegistrationCase kRegistrationCases[] = {
    {"CameraMonitorIntoEmpty", Registration::CameraMonitor, false},
    {"CameraMonitorIntoFilled", Registration::CameraMonitor, true},
    {"AvchdMonitorIntoEmpty", Registration::AvchdMonitor, false},
    {"AvchdMonitorIntoFilled", Registration::AvchdMonitor, true},
    {"CameraSessionIntoEmpty", Registration::CameraSession, false},
    {"CameraSessionIntoFilled", Registration::CameraSession, true},
    {"AvchdSessionIntoEmpty", Registration::AvchdSession, false},
    {"AvchdSessionIntoFilled", Registration::AvchdSession, true},
    {"MonitorAggregatorIntoEmpty", Registration::MonitorAggregator, false},
    {"MonitorAggregatorReplacing", Registration::MonitorAggregator, true},
    {"SessionAggregatorIntoEmpty", Registration::SessionAggregator, false},
    {"SessionAggregatorReplacing", Registration::SessionAggregator, true},
    {"ListenerIntoEmpty", Registration::Listener, false},
    {"ListenerReplacing", Registration::Listener, true},
};

// Expects `now` to be a state that registering `what` into `was` may leave:
// complete on success; on failure the registry as it was, or with the first
// steps of the named-creator rule done (a DEFAULT entry without its named
// twin, or a camera monitor creator whose name was not yet listed).
void ExpectAllowedState(const RegistrationCase& c, CaptureFactory& factory, RegistrySnapshot was,
                        const RegistrySnapshot& now, bool failed, const IDeviceListener* newListener) {
    // Starting from a copy of the earlier state means that every part the registration does not
    // concern must stay unchanged.
    RegistrySnapshot complete = was;
    if (IsNamed(c.what)) {
        std::vector<std::string>& keys = MapOf(complete, c.what);
        // The set gives sorted names without duplicates, the order in which the snapshot lists the
        // keys. An empty map becomes DEFAULT and kNewName; a filled one keeps DEFAULT and
        // "Earlier" and gains kNewName.
        std::set<std::string> names(keys.begin(), keys.end());
        if (names.empty()) names.insert(kDefault);
        names.insert(kNewName);
        keys.assign(names.begin(), names.end());
        // The list follows registration order and does not receive the implicit DEFAULT entry, so
        // only the new name goes at its end.
        if (c.what == Registration::CameraMonitor) complete.cameraMonitorList.push_back(kNewName);
    } else if (c.what == Registration::MonitorAggregator) {
        complete.monitorAggregator = true;
    } else if (c.what == Registration::SessionAggregator) {
        complete.sessionAggregator = true;
    } else {
        complete.listener = newListener;
    }

    if (!failed) {
        EXPECT_TRUE(now == complete) << "a registration that returned left an incomplete registry";
        // The snapshot shows names and whether a slot is filled, not which creator is stored.
        // Replacing an aggregator leaves the snapshot equal before and after, so only the tag of a
        // made object proves the replacement.
        if (c.what != Registration::Listener) {
            EXPECT_EQ(MadeBy(factory, c.what, kNewName), kNewTag);
        }
        if (IsNamed(c.what)) {
            // The first creator registered in a map also serves as DEFAULT, and later ones do not
            // displace it: a prefilled factory still answers with the old tag.
            EXPECT_EQ(MadeBy(factory, c.what, kDefault), c.prefilled ? kOldTag : kNewTag);
        }
        return;
    }
    bool allowed = now == was;
    // Only an empty map can stop at this halfway state, since a filled one already has its DEFAULT
    // entry.
    if (IsNamed(c.what) && !c.prefilled) {
        RegistrySnapshot defaultOnly = was;
        MapOf(defaultOnly, c.what) = {kDefault};
        allowed = allowed || now == defaultOnly;
        if (now == defaultOnly) {
            EXPECT_EQ(MadeBy(factory, c.what, kDefault), kNewTag);
        }
    }
    // This state is possible for filled and empty factories alike: the map holds the new creator,
    // but the name list is still the earlier one.
    if (c.what == Registration::CameraMonitor) {
        RegistrySnapshot unlisted = complete;
        unlisted.cameraMonitorList = was.cameraMonitorList;
        allowed = allowed || now == unlisted;
    }
    EXPECT_TRUE(allowed) << "a failed registration left a registry it may not leave";
    // An equal snapshot could still hide a changed creator, so one is run. Named kinds are asked
    // for DEFAULT, which must give the old tag in a filled factory and be missing in an empty one.
    // Aggregators ignore the name, and the listener needs no call because the snapshot compares
    // its pointer.
    if (now == was && c.what != Registration::Listener) {
        EXPECT_EQ(MadeBy(factory, c.what, IsNamed(c.what) ? kDefault : kNewName), c.prefilled ? kOldTag : "<missing>");
    }
}

class RegistrationSweep : public ::testing::TestWithParam<std::tuple<RegistrationCase, FI::Mode>> {
protected:
    // Runs one registration with the failure set at the given point and returns whether that point
    // was reached.
    bool Iteration(long point) {
        const RegistrationCase& c = std::get<0>(GetParam());
        // Taken before anything is allocated, and compared only after the inner block has released
        // the factory, the creators, the listeners and the snapshot.
        const long liveBefore = FI::LiveAllocations();
        Outcome outcome;
        {
            const boost::intrusive_ptr<CaptureFactory> factory = Peer::MakeEmpty();
            ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
            if (c.prefilled) {
                // Prefilling happens before the failure is armed. The original creator and the
                // local listener handle go at the end of this scope, leaving only what the factory
                // holds.
                const TaggedCreator old(kOldTag);
                const boost::intrusive_ptr<IDeviceListener> oldListener(new CountedListener());
                for (Registration what :
                     {Registration::CameraMonitor, Registration::AvchdMonitor, Registration::CameraSession,
                      Registration::AvchdSession, Registration::MonitorAggregator, Registration::SessionAggregator,
                      Registration::Listener}) {
                    Register(registrator, what, "Earlier", old, oldListener);
                }
            }
            const RegistrySnapshot was = Peer::Snapshot(*factory);
            // The creator and the listener are made outside the armed call, so a failure can only
            // strike the registration itself.
            const TaggedCreator creator(kNewTag);
            const boost::intrusive_ptr<IDeviceListener> listener(new CountedListener());
            outcome = RunArmed(point, std::get<1>(GetParam()),
                               [&] { Register(registrator, c.what, kNewName, creator, listener); });
            // Running out of memory is the one failure a registration may report here; an
            // exception of another kind fails the test.
            EXPECT_FALSE(outcome.other) << "the registration let through: " << DiagnosticOf(outcome.other);
            ExpectAllowedState(c, *factory, was, Peer::Snapshot(*factory), outcome.badAlloc, listener.get());
        }
        // By now the factory and the local creator are destroyed, so a count above zero means that
        // a registration, failed or complete, lost a copy.
        EXPECT_EQ(TaggedCreator::live.load(), 0) << "creator copies outlived the factory";
        ExpectNoCountedObjects();
        ExpectNoLeak(liveBefore);
        return outcome.reached;
    }
};

TEST_P(RegistrationSweep, FailureLeavesAnAllowedRegistry) {
    Sweep(SweepLabel("Register", GetParam()), [this](long point) { return Iteration(point); });
}

INSTANTIATE_TEST_SUITE_P(Operations, RegistrationSweep, SweepCases(kRegistrationCases), SweepCaseName());

}  // namespace
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

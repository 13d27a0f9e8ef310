// Allocation-failure sweeps: each allocation made by Create (with scenario
// plug-ins), by the registration and creation operations, by Subscribe and by
// the raising of a CaptureException is made to fail in turn, and what reaches
// the caller and what is left behind are checked at every failure point.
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

namespace Vornet {
namespace Grabix {
namespace Testing {
namespace {

namespace FI = FaultInjection;
using Peer = CaptureFactoryTestPeer;
const std::string& kDefault = Proc::ImplNames::DEFAULT;

// Live allocations that the latest run of an iteration left behind.
long lastGrowth = 0;

// A failure point whose every run leaves allocations behind, this many runs
// in a row, leaks.
constexpr int kLeakRuns = 40;

// A sweep that has not finished after this many failure points is stuck.
constexpr long kMaxFailurePoints = 200000;

using FI::ModeName;

// What one armed call did.
struct Outcome {
    bool reached = false;
    bool badAlloc = false;
    std::exception_ptr other;
};

// Runs `action` with allocation number `point` of this thread failing.
template <class Action>
Outcome RunArmed(long point, FI::Mode mode, Action&& action) {
    Outcome outcome;
    FI::Arm(point, mode);
    try {
        action();
    } catch (const std::bad_alloc&) {
        outcome.badAlloc = true;
    } catch (...) {
        outcome.other = std::current_exception();
    }
    outcome.reached = FI::Disarm();
    return outcome;
}

// Process-wide first-use work, done before any sweep measures allocations:
// the first CaptureException a process raises renders its first call stack,
// which builds caches that stay for the life of the process.
class FirstUse : public ::testing::Environment {
public:
    void SetUp() override {
        const boost::intrusive_ptr<CaptureFactory> empty = CaptureFactoryTestPeer::MakeEmpty();
        try {
            empty->CreateDeviceMonitorAggregator(empty);
        } catch (const CaptureException&) {
        }
    }
};
const auto* const kFirstUse = ::testing::AddGlobalTestEnvironment(new FirstUse());

// Walks the failure point 1, 2, ... through `iteration` (which returns whether
// its run reached the failure point) until a run completes without reaching
// it. Stops at the first failure point whose checks fail. Returns the number
// of failure points covered and prints it.
//
// A run that leaves allocations behind is repeated at the same failure point:
// what is built on first use and kept (static state, the call-stack symbol
// cache, which learns each frame once and misses the frames whose insertion
// failed) stops growing after a few runs, while a leak grows at every run.
template <class Iteration>
long Sweep(const std::string& label, Iteration&& iteration) {
    for (long point = 1;; ++point) {
        bool reached;
        {
            SCOPED_TRACE("failure point " + std::to_string(point));
            int runs = 0;
            do {
                lastGrowth = 0;
                reached = iteration(point);
                ++runs;
            } while (lastGrowth != 0 && runs < kLeakRuns && !::testing::Test::HasFailure());
            if (lastGrowth != 0 && !::testing::Test::HasFailure()) {
                ADD_FAILURE() << lastGrowth << " allocations leaked, at each of " << runs << " runs";
            }
        }
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << label << ": stopped at failure point " << point;
            return point;
        }
        if (!reached) {
            const long covered = point - 1;
            std::cout << "[  SWEEP   ] " << label << ": " << covered << " failure points\n";
            ::testing::Test::RecordProperty("failure_points", static_cast<int>(covered));
            return covered;
        }
        if (point == kMaxFailurePoints) {
            ADD_FAILURE() << label << ": no run completed within " << kMaxFailurePoints << " failure points";
            return point;
        }
    }
}

// Notes how many more allocations are live than `liveBefore`; Sweep judges.
void ExpectNoLeak(long liveBefore) { lastGrowth = FI::LiveAllocations() - liveBefore; }

// Expects no counted object of any scenario plug-in to be alive.
void ExpectNoCountedObjects() {
    ScenarioLedger& ledger = Ledger();
    EXPECT_EQ(ledger.liveMonitors.load(), 0);
    EXPECT_EQ(ledger.liveSessions.load(), 0);
    EXPECT_EQ(ledger.liveListeners.load(), 0);
    EXPECT_EQ(ledger.liveStates.load(), 0);
    EXPECT_EQ(ledger.repeatedStateDestructions.load(), 0);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The registry a factory holds when every plug-in of the "counted" scenario
// ran its entry point to the end.
RegistrySnapshot CountedFullRegistry() {
    std::set<std::string> avchdMonitors, cameraMonitors, avchdSessions, cameraSessions;
    RegistrySnapshot full;
    for (const CountedSlotTable& table : kCountedSlots) {
        for (std::size_t i = 0; i < table.size; ++i) {
            const CountedRegistration& entry = table.entries[i];
            switch (entry.what) {
                case Registration::CameraMonitor:
                    cameraMonitors.insert(entry.name);
                    full.cameraMonitorList.push_back(entry.name);
                    break;
                case Registration::AvchdMonitor: avchdMonitors.insert(entry.name); break;
                case Registration::CameraSession: cameraSessions.insert(entry.name); break;
                case Registration::AvchdSession: avchdSessions.insert(entry.name); break;
                case Registration::MonitorAggregator: full.monitorAggregator = true; break;
                case Registration::SessionAggregator: full.sessionAggregator = true; break;
                case Registration::Listener: break;
            }
        }
    }
    for (auto* names : {&avchdMonitors, &cameraMonitors, &avchdSessions, &cameraSessions}) {
        if (!names->empty()) names->insert(kDefault);
    }
    full.avchdMonitors.assign(avchdMonitors.begin(), avchdMonitors.end());
    full.cameraMonitors.assign(cameraMonitors.begin(), cameraMonitors.end());
    full.avchdSessions.assign(avchdSessions.begin(), avchdSessions.end());
    full.cameraSessions.assign(cameraSessions.begin(), cameraSessions.end());
    return full;
}

// Expects everything that `slot` registers to be in the snapshot.
void ExpectSlotRegistered(const RegistrySnapshot& snapshot, int slot) {
    SCOPED_TRACE("registrations of slot " + std::to_string(slot));
    const CountedSlotTable& table = kCountedSlots[slot];
    for (std::size_t i = 0; i < table.size; ++i) {
        const CountedRegistration& entry = table.entries[i];
        switch (entry.what) {
            case Registration::CameraMonitor:
                EXPECT_TRUE(Contains(snapshot.cameraMonitors, entry.name)) << entry.name;
                EXPECT_TRUE(Contains(snapshot.cameraMonitorList, entry.name)) << entry.name;
                break;
            case Registration::AvchdMonitor: EXPECT_TRUE(Contains(snapshot.avchdMonitors, entry.name)) << entry.name; break;
            case Registration::CameraSession: EXPECT_TRUE(Contains(snapshot.cameraSessions, entry.name)) << entry.name; break;
            case Registration::AvchdSession: EXPECT_TRUE(Contains(snapshot.avchdSessions, entry.name)) << entry.name; break;
            case Registration::MonitorAggregator: EXPECT_TRUE(snapshot.monitorAggregator); break;
            case Registration::SessionAggregator: EXPECT_TRUE(snapshot.sessionAggregator); break;
            case Registration::Listener: EXPECT_NE(snapshot.listener, nullptr); break;
        }
    }
}

// Create sweep: the "counted" scenario, whose plug-ins register every kind of
// creator, each holding counted state.
class CreateSweep : public ::testing::TestWithParam<FI::Mode> {
protected:
    void SetUp() override {
        // Unarmed warm-up. The loader keeps the first error text of each
        // plug-in name for good: one failing round stores all three, so that a
        // failure recorded during the sweep adds nothing that outlives it.
        Ledger().failEntries = true;
        CaptureFactory::Create();
        Ledger().failEntries = false;
        ExpectNextCreateSucceeds();
    }

    // Runs Create on another thread, unarmed, and expects it to return a
    // complete factory in time: the creation lock is free and the loader works.
    void ExpectNextCreateSucceeds() {
        std::promise<RegistrySnapshot> result;
        std::future<RegistrySnapshot> future = result.get_future();
        std::thread worker([&result] {
            try {
                const boost::intrusive_ptr<ICaptureFactory> factory = CaptureFactory::Create();
                result.set_value(Peer::Snapshot(Peer::Concrete(*factory)));
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        });
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::cerr << "Create on another thread did not return: the creation lock was left held\n";
            std::abort();
        }
        worker.join();
        try {
            RegistrySnapshot snapshot = future.get();
            EXPECT_NE(snapshot.listener, nullptr);
            snapshot.listener = nullptr;
            EXPECT_TRUE(snapshot == CountedFullRegistry()) << "the next Create returned an incomplete factory";
        } catch (...) {
            ADD_FAILURE() << "the next Create failed: " << DiagnosticOf(std::current_exception());
        }
    }

    // Expects a factory that Create returned to be complete as far as its
    // plug-ins got: fallbacks installed, every plug-in that finished fully
    // registered, and an ERROR line for each one that did not.
    void ExpectUsable(ICaptureFactory& factory, const std::array<bool, kSlots>& finished, int newErrors) {
        RegistrySnapshot snapshot = Peer::Snapshot(Peer::Concrete(factory));
        EXPECT_TRUE(Contains(snapshot.cameraMonitors, kDefault));
        EXPECT_TRUE(Contains(snapshot.avchdMonitors, kDefault));
        EXPECT_TRUE(snapshot.monitorAggregator);
        for (const std::string& name : snapshot.cameraMonitorList) {
            EXPECT_TRUE(Contains(snapshot.cameraMonitors, name)) << "listed but not registered: " << name;
        }
        bool all = true;
        for (int slot = 0; slot < kSlots; ++slot) {
            if (finished[slot]) {
                ExpectSlotRegistered(snapshot, slot);
            } else {
                all = false;
                EXPECT_GT(newErrors, 0) << "slot " << slot << " did not finish and no ERROR line says so";
            }
        }
        if (all) {
            snapshot.listener = nullptr;
            EXPECT_TRUE(snapshot == CountedFullRegistry()) << "every plug-in finished, yet the registry differs";
        }
        EXPECT_NE(factory.CreateCameraMonitor(kDefault), nullptr);
        EXPECT_NE(factory.CreateAVCHDMonitor(kDefault), nullptr);
        const boost::intrusive_ptr<ICaptureFactory> handle(&factory);
        EXPECT_NE(factory.CreateDeviceMonitorAggregator(handle), nullptr);
    }

    bool Iteration(long point) {
        const long liveBefore = FI::LiveAllocations();
        std::array<int, kSlots> finishedBefore{};
        for (int slot = 0; slot < kSlots; ++slot) finishedBefore[slot] = Ledger().entriesFinished[slot].load();
        const long errorsBefore = errors.Count();

        boost::intrusive_ptr<ICaptureFactory> factory;
        const Outcome outcome = RunArmed(point, GetParam(), [&] { factory = CaptureFactory::Create(); });
        EXPECT_FALSE(outcome.other) << "Create let through: " << DiagnosticOf(outcome.other);
        if (outcome.badAlloc) {
            EXPECT_FALSE(factory) << "a failed Create returned a factory";
            ++tally.badAlloc;
        } else if (factory) {
            std::array<bool, kSlots> finished{};
            bool all = true;
            for (int slot = 0; slot < kSlots; ++slot) {
                finished[slot] = Ledger().entriesFinished[slot].load() != finishedBefore[slot];
                all = all && finished[slot];
            }
            ++(all ? tally.complete : tally.pluginFailed);
            ExpectUsable(*factory, finished, errors.Count() - errorsBefore);
        } else if (!outcome.other) {
            ADD_FAILURE() << "Create returned a null factory";
        }
        factory.reset();
        ExpectNoCountedObjects();
        ExpectNextCreateSucceeds();
        ExpectNoLeak(liveBefore);
        return outcome.reached;
    }

    const ScopedLoaderState loaderState{ScenarioDirectory("counted")};
    // Counts ERROR lines without allocating, so that it never fails itself.
    const LogCapture errors{LogCapture::Counting(google::GLOG_ERROR)};
    // What the caller got, over the failure points.
    struct {
        int badAlloc = 0;
        int pluginFailed = 0;
        int complete = 0;
    } tally;
};

TEST_P(CreateSweep, EveryFailurePointLeavesNothingBehind) {
    Sweep(std::string("Create/") + ModeName(GetParam()), [this](long point) { return Iteration(point); });
    std::cout << "[  SWEEP   ] Create/" << ModeName(GetParam()) << ": std::bad_alloc " << tally.badAlloc
              << ", a plug-in's entry point failed " << tally.pluginFailed << ", complete factory "
              << tally.complete << " (the last one without a failure)\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, CreateSweep, ::testing::Values(FI::Mode::Once, FI::Mode::FromThenOn),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// A creator that std::function must keep on the heap and whose tag is too long
// for the short-string buffer, so that every copy allocates. Counts its copies.
struct TaggedCreator {
    static std::atomic<int> live;

    explicit TaggedCreator(std::string creatorTag) : tag(std::move(creatorTag)) { live.fetch_add(1); }
    TaggedCreator(const TaggedCreator& other) : tag(other.tag) { live.fetch_add(1); }
    TaggedCreator& operator=(const TaggedCreator&) = delete;
    ~TaggedCreator() { live.fetch_sub(1); }

    boost::intrusive_ptr<IDeviceMonitor> operator()(const boost::intrusive_ptr<IDeviceListener>& listener) const {
        return boost::intrusive_ptr<IDeviceMonitor>(new CountedMonitor(tag, listener));
    }
    boost::intrusive_ptr<ICaptureSession> operator()(const CaptureSessionInitializer&) const {
        return boost::intrusive_ptr<ICaptureSession>(new CountedSession(tag));
    }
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

const std::string kOldTag = "an earlier creator of this sweep";
const std::string kNewTag = "the creator registered under test";
const std::string kNewName = "an implementation name that allocates";

// Registers a creator of kind `what` made from `creator` under `name` (or the
// listener, for Registration::Listener).
void Register(ICaptureFactoryRegistrator& registrator, Registration what, const std::string& name,
              const TaggedCreator& creator, const boost::intrusive_ptr<IDeviceListener>& listener) {
    switch (what) {
        case Registration::CameraMonitor: registrator.RegisterCameraMonitorCreator(name, MonitorCreator(creator)); break;
        case Registration::AvchdMonitor: registrator.RegisterAVCHDMonitorCreator(name, MonitorCreator(creator)); break;
        case Registration::CameraSession:
            registrator.RegisterCameraCaptureSessionCreator(name, SessionCreator(creator));
            break;
        case Registration::AvchdSession: registrator.RegisterAVCHDCaptureSessionCreator(name, SessionCreator(creator)); break;
        case Registration::MonitorAggregator:
            registrator.RegisterDeviceMonitorAggregatorCreator(MonitorAggregatorCreator(creator));
            break;
        case Registration::SessionAggregator:
            registrator.RegisterCameraCaptureSessionAggregatorCreator(SessionAggregatorCreator(creator));
            break;
        case Registration::Listener: registrator.RegisterDeviceListener(listener); break;
    }
}

// The tag of what `factory` makes for kind `what` under `name`: "<missing>"
// for a CaptureException, "<empty>" for std::bad_function_call.
std::string MadeBy(CaptureFactory& factory, Registration what, const std::string& name) {
    const boost::intrusive_ptr<ICaptureFactory> handle(&factory);
    try {
        switch (what) {
            case Registration::CameraMonitor: return NameOf(factory.CreateCameraMonitor(name));
            case Registration::AvchdMonitor: return NameOf(factory.CreateAVCHDMonitor(name));
            case Registration::CameraSession: return NameOf(factory.CreateCaptureSession(InitializerOf({}), name));
            case Registration::AvchdSession:
                return NameOf(factory.CreateCaptureSession(InitializerOf({static_cast<std::int32_t>(DeviceKind::AVCHD)}), name));
            case Registration::MonitorAggregator: return NameOf(factory.CreateDeviceMonitorAggregator(handle));
            case Registration::SessionAggregator:
                return NameOf(factory.CreateCaptureSessionAggregator(InitializerOf({}), handle));
            case Registration::Listener: return "<listener>";
        }
    } catch (const CaptureException&) {
        return "<missing>";
    } catch (const std::bad_function_call&) {
        return "<empty>";
    }
    return "<unknown kind>";
}

std::vector<std::string>& MapOf(RegistrySnapshot& snapshot, Registration what) {
    switch (what) {
        case Registration::AvchdMonitor: return snapshot.avchdMonitors;
        case Registration::CameraSession: return snapshot.cameraSessions;
        case Registration::AvchdSession: return snapshot.avchdSessions;
        default: return snapshot.cameraMonitors;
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

void PrintTo(const RegistrationCase& c, std::ostream* out) { *out << c.label; }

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
    RegistrySnapshot complete = was;
    if (IsNamed(c.what)) {
        std::vector<std::string>& keys = MapOf(complete, c.what);
        std::set<std::string> names(keys.begin(), keys.end());
        if (names.empty()) names.insert(kDefault);
        names.insert(kNewName);
        keys.assign(names.begin(), names.end());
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
        if (c.what != Registration::Listener) {
            EXPECT_EQ(MadeBy(factory, c.what, kNewName), kNewTag);
        }
        if (IsNamed(c.what)) {
            EXPECT_EQ(MadeBy(factory, c.what, kDefault), c.prefilled ? kOldTag : kNewTag);
        }
        return;
    }
    bool allowed = now == was;
    if (IsNamed(c.what) && !c.prefilled) {
        RegistrySnapshot defaultOnly = was;
        MapOf(defaultOnly, c.what) = {kDefault};
        allowed = allowed || now == defaultOnly;
        if (now == defaultOnly) {
            EXPECT_EQ(MadeBy(factory, c.what, kDefault), kNewTag);
        }
    }
    if (c.what == Registration::CameraMonitor) {
        RegistrySnapshot unlisted = complete;
        unlisted.cameraMonitorList = was.cameraMonitorList;
        allowed = allowed || now == unlisted;
    }
    EXPECT_TRUE(allowed) << "a failed registration left a registry it may not leave";
    if (now == was && c.what != Registration::Listener) {
        EXPECT_EQ(MadeBy(factory, c.what, IsNamed(c.what) ? kDefault : kNewName), c.prefilled ? kOldTag : "<missing>");
    }
}

class RegistrationSweep : public ::testing::TestWithParam<std::tuple<RegistrationCase, FI::Mode>> {
protected:
    bool Iteration(long point) {
        const RegistrationCase& c = std::get<0>(GetParam());
        const long liveBefore = FI::LiveAllocations();
        Outcome outcome;
        {
            const boost::intrusive_ptr<CaptureFactory> factory = Peer::MakeEmpty();
            ICaptureFactoryRegistrator& registrator = Peer::Registrator(*factory);
            if (c.prefilled) {
                const TaggedCreator old(kOldTag);
                const boost::intrusive_ptr<IDeviceListener> oldListener(new CountedListener());
                for (Registration what : {Registration::CameraMonitor, Registration::AvchdMonitor,
                                          Registration::CameraSession, Registration::AvchdSession,
                                          Registration::MonitorAggregator, Registration::SessionAggregator,
                                          Registration::Listener}) {
                    Register(registrator, what, "Earlier", old, oldListener);
                }
            }
            const RegistrySnapshot was = Peer::Snapshot(*factory);
            const TaggedCreator creator(kNewTag);
            const boost::intrusive_ptr<IDeviceListener> listener(new CountedListener());
            outcome = RunArmed(point, std::get<1>(GetParam()),
                               [&] { Register(registrator, c.what, kNewName, creator, listener); });
            EXPECT_FALSE(outcome.other) << "the registration let through: " << DiagnosticOf(outcome.other);
            ExpectAllowedState(c, *factory, was, Peer::Snapshot(*factory), outcome.badAlloc, listener.get());
        }
        EXPECT_EQ(TaggedCreator::live.load(), 0) << "creator copies outlived the factory";
        ExpectNoCountedObjects();
        ExpectNoLeak(liveBefore);
        return outcome.reached;
    }
};

TEST_P(RegistrationSweep, FailureLeavesAnAllowedRegistry) {
    const std::string label = std::string("Register/") + std::get<0>(GetParam()).label + "/" +
                              ModeName(std::get<1>(GetParam()));
    Sweep(label, [this](long point) { return Iteration(point); });
}

INSTANTIATE_TEST_SUITE_P(Operations, RegistrationSweep,
                         ::testing::Combine(::testing::ValuesIn(kRegistrationCases),
                                            ::testing::Values(FI::Mode::Once, FI::Mode::FromThenOn)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    ModeName(std::get<1>(info.param));
                         });

// What a creation call made.
struct Made {
    boost::intrusive_ptr<IDeviceMonitor> monitor;
    boost::intrusive_ptr<ICaptureSession> session;
};

enum class FactoryKind {
    // Create over the "counted" scenario: plug-in creators.
    Counted,
    // Create with no plug-in present: the fallbacks alone.
    Fallbacks,
    // The private constructor's empty registry.
    Empty,
};

struct CreationCase {
    const char* label;
    FactoryKind factory;
    Made (*call)(ICaptureFactory& factory, const boost::intrusive_ptr<ICaptureFactory>& handle,
                 const CaptureSessionInitializer& camera, const CaptureSessionInitializer& avchd);
    // The name of what is made, or, for a failing request, the description
    // (only its end, when the wording is not fixed).
    const char* expected;
    bool raises;
    bool descriptionEndOnly = false;
};

void PrintTo(const CreationCase& c, std::ostream* out) { *out << c.label; }

Made CameraMonitor(ICaptureFactory& f, const std::string& name) { return Made{f.CreateCameraMonitor(name), nullptr}; }
Made AvchdMonitor(ICaptureFactory& f, const std::string& name) { return Made{f.CreateAVCHDMonitor(name), nullptr}; }

const CreationCase kCreationCases[] = {
    {"CameraMonitorFromPlugin", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return CameraMonitor(f, "Alpha"); }, "Alpha",
     false},
    {"CameraMonitorDefault", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return CameraMonitor(f, kDefault); }, "Alpha",
     false},
    {"AvchdMonitorFromPlugin", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return AvchdMonitor(f, "Tape"); }, "Tape", false},
    {"CameraSession", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto& camera, const auto&) {
         return Made{nullptr, f.CreateCaptureSession(camera, "AlphaSession")};
     },
     "AlphaSession", false},
    {"AvchdSession", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto&, const auto& avchd) {
         return Made{nullptr, f.CreateCaptureSession(avchd, "TapeSession")};
     },
     "TapeSession", false},
    {"MonitorAggregator", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto& handle, const auto&, const auto&) {
         return Made{f.CreateDeviceMonitorAggregator(handle), nullptr};
     },
     "Aggregate", false},
    {"SessionAggregator", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto& handle, const auto& camera, const auto&) {
         return Made{nullptr, f.CreateCaptureSessionAggregator(camera, handle)};
     },
     "AggregateSession", false},
    {"StubCameraMonitor", FactoryKind::Fallbacks,
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return CameraMonitor(f, "Stub"); }, "Stub",
     false},
    {"StubAvchdMonitorDefault", FactoryKind::Fallbacks,
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return AvchdMonitor(f, kDefault); }, "Stub",
     false},
    {"DefaultMonitorAggregator", FactoryKind::Fallbacks,
     [](ICaptureFactory& f, const auto& handle, const auto&, const auto&) {
         return Made{f.CreateDeviceMonitorAggregator(handle), nullptr};
     },
     "Stub", false},
    // Raising CaptureException, from each raise site.
    {"RaiseMissingCameraMonitor", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return CameraMonitor(f, "Missing"); },
     "Cannot find device monitor creator implementation with name: Missing", true},
    {"RaiseMissingAvchdMonitor", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return AvchdMonitor(f, "Missing"); },
     "Cannot find device monitor creator implementation with name: Missing", true},
    {"RaiseMissingSession", FactoryKind::Counted,
     [](ICaptureFactory& f, const auto&, const auto& camera, const auto&) {
         return Made{nullptr, f.CreateCaptureSession(camera, "Missing")};
     },
     "Missing", true, true},
    {"RaiseNoSessionAggregator", FactoryKind::Fallbacks,
     [](ICaptureFactory& f, const auto& handle, const auto& camera, const auto&) {
         return Made{nullptr, f.CreateCaptureSessionAggregator(camera, handle)};
     },
     "Capture session aggregator creator not registered", true},
    {"RaiseNoMonitorAggregator", FactoryKind::Empty,
     [](ICaptureFactory& f, const auto& handle, const auto&, const auto&) {
         return Made{f.CreateDeviceMonitorAggregator(handle), nullptr};
     },
     "Device monitor aggregator creator not registered", true},
};

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CreationSweep : public ::testing::TestWithParam<std::tuple<CreationCase, FI::Mode>> {
protected:
    void SetUp() override {
        const CreationCase& c = std::get<0>(GetParam());
        if (c.factory == FactoryKind::Empty) {
            factory = Peer::MakeEmpty();
        } else {
            const ScopedLoaderState loaderState(ScenarioDirectory(c.factory == FactoryKind::Counted ? "counted" : "none"));
            factory = CaptureFactory::Create();
        }
    }

    bool Iteration(long point) {
        const CreationCase& c = std::get<0>(GetParam());
        CaptureFactory& concrete = Peer::Concrete(*factory);
        const RegistrySnapshot was = Peer::Snapshot(concrete);
        const int monitorsBefore = Ledger().liveMonitors.load();
        const int sessionsBefore = Ledger().liveSessions.load();
        const long liveBefore = FI::LiveAllocations();
        Made made;
        Outcome outcome = RunArmed(point, std::get<1>(GetParam()), [&] { made = c.call(*factory, factory, camera, avchd); });
        if (outcome.badAlloc) {
            EXPECT_FALSE(made.monitor || made.session) << "a failed call handed out an object";
        } else if (c.raises) {
            const std::string description = CaptureDescriptionOf(outcome.other);
            if (c.descriptionEndOnly) {
                EXPECT_TRUE(EndsWith(description, c.expected)) << description;
            } else {
                EXPECT_EQ(description, c.expected);
            }
            ExpectCallStack(outcome.other, outcome.reached);
        } else {
            EXPECT_FALSE(outcome.other) << DiagnosticOf(outcome.other);
            EXPECT_EQ(made.monitor ? NameOf(made.monitor) : NameOf(made.session), c.expected);
        }
        made = Made{};
        outcome.other = nullptr;
        ExpectNoLeak(liveBefore);
        EXPECT_EQ(Ledger().liveMonitors.load(), monitorsBefore);
        EXPECT_EQ(Ledger().liveSessions.load(), sessionsBefore);
        EXPECT_TRUE(Peer::Snapshot(concrete) == was) << "a creation call changed the registry";
        return outcome.reached;
    }

    // Expects the call-stack item. Its text may be empty only when the
    // failure point was reached: a stack capture may give up, rather than
    // throw, when it cannot allocate.
    static void ExpectCallStack(const std::exception_ptr& error, bool failurePointReached) {
        try {
            std::rethrow_exception(error);
        } catch (const CaptureException& exception) {
            const std::string* stack = boost::get_error_info<ErrorCallStack>(exception);
            ASSERT_NE(stack, nullptr) << "the raised exception carries no call-stack item";
            if (!failurePointReached) {
                EXPECT_FALSE(stack->empty()) << "the call stack is empty";
            }
        } catch (...) {
        }
    }

    boost::intrusive_ptr<ICaptureFactory> factory;
    const CaptureSessionInitializer camera = InitializerOf({});
    const CaptureSessionInitializer avchd = InitializerOf({static_cast<std::int32_t>(DeviceKind::AVCHD)});
};

TEST_P(CreationSweep, FailureReachesTheCallerAndChangesNothing) {
    const std::string label = std::string("Create*/") + std::get<0>(GetParam()).label + "/" +
                              ModeName(std::get<1>(GetParam()));
    Sweep(label, [this](long point) { return Iteration(point); });
}

INSTANTIATE_TEST_SUITE_P(Operations, CreationSweep,
                         ::testing::Combine(::testing::ValuesIn(kCreationCases),
                                            ::testing::Values(FI::Mode::Once, FI::Mode::FromThenOn)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    ModeName(std::get<1>(info.param));
                         });

class Observer : public IDeviceMonitorObserver {
public:
    void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override {}
    void OnDeviceRemoved(IDeviceMonitor&, const DeviceInfo&) override {}
};

struct SubscribeCase {
    const char* label;
    // Observers subscribed before the armed call.
    int subscribed;
    // The observer subscribed under test: -1 for a new one, -2 for null, else
    // the index of one already subscribed.
    int target;
};

void PrintTo(const SubscribeCase& c, std::ostream* out) { *out << c.label; }

// Prior list sizes on both sides of the vector's growth steps.
const SubscribeCase kSubscribeCases[] = {
    {"IntoEmpty", 0, -1}, {"AfterOne", 1, -1},   {"AfterTwo", 2, -1},  {"AfterThree", 3, -1},
    {"AfterFour", 4, -1}, {"AfterEight", 8, -1}, {"Again", 3, 1},      {"Null", 2, -2},
};

class SubscribeSweep : public ::testing::TestWithParam<std::tuple<SubscribeCase, FI::Mode>> {
protected:
    bool Iteration(long point) {
        const SubscribeCase& c = std::get<0>(GetParam());
        const long liveBefore = FI::LiveAllocations();
        Outcome outcome;
        {
            const boost::intrusive_ptr<IDeviceMonitor> monitor(new CountedMonitor("Observed", nullptr));
            for (int i = 0; i < c.subscribed; ++i) monitor->Subscribe(&observers[i]);
            IDeviceMonitorObserver* target = c.target == -1 ? &observers[c.subscribed]
                                             : c.target == -2 ? nullptr
                                                              : &observers[c.target];
            const std::vector<IDeviceMonitorObserver*> was = monitor->GetSubscribers();
            outcome = RunArmed(point, std::get<1>(GetParam()), [&] { monitor->Subscribe(target); });
            EXPECT_FALSE(outcome.other) << DiagnosticOf(outcome.other);
            std::vector<IDeviceMonitorObserver*> expected = was;
            if (!outcome.badAlloc && c.target == -1) expected.push_back(target);
            EXPECT_EQ(monitor->GetSubscribers(), expected);
        }
        ExpectNoLeak(liveBefore);
        return outcome.reached;
    }

    std::array<Observer, 16> observers;
};

TEST_P(SubscribeSweep, FailureLeavesTheListAsItWas) {
    const std::string label = std::string("Subscribe/") + std::get<0>(GetParam()).label + "/" +
                              ModeName(std::get<1>(GetParam()));
    Sweep(label, [this](long point) { return Iteration(point); });
}

INSTANTIATE_TEST_SUITE_P(Lists, SubscribeSweep,
                         ::testing::Combine(::testing::ValuesIn(kSubscribeCases),
                                            ::testing::Values(FI::Mode::Once, FI::Mode::FromThenOn)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).label) + "_" +
                                    ModeName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace Testing
}  // namespace Grabix
}  // namespace Vornet

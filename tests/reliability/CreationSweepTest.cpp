// Allocation-failure sweep of the creation operations (monitors, sessions,
// aggregators, and the raising of a CaptureException): the failure reaches the
// caller and changes nothing.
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

// What a creation call made.
struct Made {
    // At most one of the two is set by a table row. Both stay null when the call throws.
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
    // The lambdas in the table capture nothing, so they convert to this pointer type, and their
    // auto parameters take their types from it. Changing the order here silently changes what each
    // lambda receives, as the two initializers have the same type.
    Made (*call)(ICaptureFactory& factory, const boost::intrusive_ptr<ICaptureFactory>& handle,
                 const CaptureSessionInitializer& camera, const CaptureSessionInitializer& avchd);
    // The name of what is made, or, for a failing request, the description
    // (only its end, when the wording is not fixed).
    const char* expected;
    // True when the request fails even with no allocation failure, so that a CaptureException is
    // the normal result.
    bool raises;
    bool descriptionEndOnly = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const CreationCase& c, std::ostream* out) { *out << c.label; }

Made CameraMonitor(ICaptureFactory& f, const std::string& name) { return Made{f.CreateCameraMonitor(name), nullptr}; }
Made AvchdMonitor(ICaptureFactory& f, const std::string& name) { return Made{f.CreateAVCHDMonitor(name), nullptr}; }

// A request for kDefault expects the name of the implementation behind it: "Alpha" for the counted
// camera monitors and "Stub" for the fallbacks. A raising row expects an error description
// instead.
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
     [](ICaptureFactory& f, const auto&, const auto&, const auto&) { return CameraMonitor(f, "Stub"); }, "Stub", false},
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
         // Only the end of the description is compared here, so the wording before the requested
         // name may change without breaking the row.
         return Made{nullptr, f.CreateCaptureSession(camera, "Missing")};
     },
     "Missing", true, true},
    {"RaiseNoSessionAggregator", FactoryKind::Fallbacks,
     [](ICaptureFactory& f, const auto& handle, const auto& camera, const auto&) {
         // The fallbacks include a monitor aggregator but no session aggregator, so a factory
         // without plug-ins is enough to provoke this error.
         return Made{nullptr, f.CreateCaptureSessionAggregator(camera, handle)};
     },
     "Capture session aggregator creator not registered", true},
    {"RaiseNoMonitorAggregator", FactoryKind::Empty,
     [](ICaptureFactory& f, const auto& handle, const auto&, const auto&) {
         // Needs the empty registry: the fallbacks would supply an aggregator, as the
         // DefaultMonitorAggregator row shows.
         return Made{f.CreateDeviceMonitorAggregator(handle), nullptr};
     },
     "Device monitor aggregator creator not registered", true},
};

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test keeps the unsigned subtraction from wrapping when the text is the shorter one.
    // With a text of 10 characters and an end of 7, the comparison starts at index 3.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each test pairs one table row with one failure mode. The factory is made once, unarmed, and
// serves every failure point of the sweep, so an iteration that altered it would spoil the
// following ones; Iteration therefore compares the registry before and after.
class CreationSweep : public ::testing::TestWithParam<std::tuple<CreationCase, FI::Mode>> {
protected:
    void SetUp() override {
        const CreationCase& c = std::get<0>(GetParam());
        if (c.factory == FactoryKind::Empty) {
            factory = Peer::MakeEmpty();
        } else {
            // Lives only for this block, so the scenario applies while Create runs, and the
            // factory is used after it has ended.
            const ScopedLoaderState loaderState(
                ScenarioDirectory(c.factory == FactoryKind::Counted ? "counted" : "none"));
            factory = CaptureFactory::Create();
        }
    }

    bool Iteration(long point) {
        const CreationCase& c = std::get<0>(GetParam());
        CaptureFactory& concrete = Peer::Concrete(*factory);
        // Taken before the live-allocation count below, because the snapshot owns memory until the
        // end of the iteration and would otherwise be counted as a leak.
        const RegistrySnapshot was = Peer::Snapshot(concrete);
        const int monitorsBefore = Ledger().liveMonitors.load();
        const int sessionsBefore = Ledger().liveSessions.load();
        const long liveBefore = FI::LiveAllocations();
        Made made;
        // Only the creation call runs armed; the checks around it may allocate freely. If the call
        // throws, the assignment never happens and made keeps its null pointers.
        Outcome outcome =
            RunArmed(point, std::get<1>(GetParam()), [&] { made = c.call(*factory, factory, camera, avchd); });
        // Tested before c.raises, since a raising request may also run out of memory while it
        // builds its exception, and std::bad_alloc is then an accepted result.
        if (outcome.badAlloc) {
            EXPECT_FALSE(made.monitor || made.session) << "a failed call handed out an object";
        } else if (c.raises) {
            // This branch also covers failure points that were reached without std::bad_alloc
            // coming out: the CaptureException must still carry its full description.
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
        // The made object and the stored exception both hold memory, so both must be released
        // before the leak check compares the count with liveBefore.
        made = Made{};
        outcome.other = nullptr;
        ExpectNoLeak(liveBefore);
        // Compared with the earlier counts rather than with zero, so objects that the factory
        // itself may keep alive do not matter. These counts catch a leaked monitor or session by
        // kind, beside the plain allocation count.
        EXPECT_EQ(Ledger().liveMonitors.load(), monitorsBefore);
        EXPECT_EQ(Ledger().liveSessions.load(), sessionsBefore);
        // The second snapshot allocates, so it comes after the leak check.
        EXPECT_TRUE(Peer::Snapshot(concrete) == was) << "a creation call changed the registry";
        // Tells the sweep whether the call got as far as this failure point. When it did not, the
        // call ran undisturbed and the checks above covered its normal result.
        return outcome.reached;
    }

    // Expects the call-stack item. Its text may be empty only when the
    // failure point was reached: a stack capture may give up, rather than
    // throw, when it cannot allocate.
    static void ExpectCallStack(const std::exception_ptr& error, bool failurePointReached) {
        // An exception_ptr can only be inspected by rethrowing it. Other exception types are
        // ignored here, as the caller has already compared the description.
        try {
            std::rethrow_exception(error);
        } catch (const CaptureException& exception) {
            const std::string* stack = boost::get_error_info<ErrorCallStack>(exception);
            // A failed ASSERT returns from this helper only, so the iteration still goes on to its
            // leak and registry checks. It also guards the dereference below.
            ASSERT_NE(stack, nullptr) << "the raised exception carries no call-stack item";
            if (!failurePointReached) {
                EXPECT_FALSE(stack->empty()) << "the call stack is empty";
            }
        } catch (...) {
        }
    }

    boost::intrusive_ptr<ICaptureFactory> factory;
    // Both initializers are built with the fixture, outside the armed call, so their allocations
    // are neither made to fail nor counted as leaks.
    const CaptureSessionInitializer camera = InitializerOf({});
    const CaptureSessionInitializer avchd = InitializerOf({static_cast<std::int32_t>(DeviceKind::AVCHD)});
};

TEST_P(CreationSweep, FailureReachesTheCallerAndChangesNothing) {
    Sweep(SweepLabel("Create*", GetParam()), [this](long point) { return Iteration(point); });
}

// Tests come from the table, so a new row in kCreationCases is swept without further code.
INSTANTIATE_TEST_SUITE_P(Operations, CreationSweep, SweepCases(kCreationCases), SweepCaseName());

}  // namespace
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

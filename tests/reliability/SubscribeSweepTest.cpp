// Allocation-failure sweep of Subscribe: a failure leaves the observer list as
// it was.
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

// Checks that Subscribe either completes or leaves a monitor's observer list unchanged when an
// allocation inside it fails. Each run builds a fresh monitor, fills it from the fixture's
// observers, arms one failure point around a single Subscribe call and compares the list with a
// copy taken beforehand. The sweep repeats this with rising failure points until a run finishes
// without reaching its point. The observers' callbacks are empty because only their addresses
// matter here.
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

// Found by GoogleTest through argument-dependent lookup, so a failing case prints its label rather
// than raw bytes.
void PrintTo(const SubscribeCase& c, std::ostream* out) { *out << c.label; }

// Prior list sizes on both sides of the vector's growth steps.
const SubscribeCase kSubscribeCases[] = {
    {"IntoEmpty", 0, -1}, {"AfterOne", 1, -1},   {"AfterTwo", 2, -1}, {"AfterThree", 3, -1},
    {"AfterFour", 4, -1}, {"AfterEight", 8, -1}, {"Again", 3, 1},     {"Null", 2, -2},
};

class SubscribeSweep : public ::testing::TestWithParam<std::tuple<SubscribeCase, FI::Mode>> {
protected:
    bool Iteration(long point) {
        const SubscribeCase& c = std::get<0>(GetParam());
        // Taken before the monitor exists; the inner block destroys the monitor and both list
        // copies before the count is compared.
        const long liveBefore = FI::LiveAllocations();
        Outcome outcome;
        {
            const boost::intrusive_ptr<IDeviceMonitor> monitor(new CountedMonitor("Observed", nullptr));
            for (int i = 0; i < c.subscribed; ++i) monitor->Subscribe(&observers[i]);
            // A new observer is the first unused element: AfterTwo subscribes elements 0 and 1,
            // then tries element 2.
            IDeviceMonitorObserver* target = c.target == -1   ? &observers[c.subscribed]
                                             : c.target == -2 ? nullptr
                                                              : &observers[c.target];
            const std::vector<IDeviceMonitorObserver*> was = monitor->GetSubscribers();
            outcome = RunArmed(point, std::get<1>(GetParam()), [&] { monitor->Subscribe(target); });
            EXPECT_FALSE(outcome.other) << DiagnosticOf(outcome.other);
            std::vector<IDeviceMonitorObserver*> expected = was;
            // Only a new observer that got in lengthens the list. Again resubscribes element 1 and
            // still expects three entries; Null still expects two.
            if (!outcome.badAlloc && c.target == -1) expected.push_back(target);
            EXPECT_EQ(monitor->GetSubscribers(), expected);
        }
        ExpectNoLeak(liveBefore);
        return outcome.reached;
    }

    // Must hold more elements than the largest subscribed count, since a new target sits at that
    // index: AfterEight uses element 8.
    std::array<Observer, 16> observers;
};

TEST_P(SubscribeSweep, FailureLeavesTheListAsItWas) {
    Sweep(SweepLabel("Subscribe", GetParam()), [this](long point) { return Iteration(point); });
}

INSTANTIATE_TEST_SUITE_P(Lists, SubscribeSweep, SweepCases(kSubscribeCases), SweepCaseName());

}  // namespace
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

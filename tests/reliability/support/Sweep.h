// The allocation-failure sweep harness: arms one failure point at a time,
// walks the points until a run completes, and judges leaks.
#pragma once

#include <exception>
#include <iostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "support/FactoryPeer.h"
#include "kit/ScenarioLedger.h"
#include "support/FaultInjection.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {

namespace FI = FaultInjection;
using Peer = CaptureFactoryTestPeer;
inline const std::string& kDefault = Proc::ImplNames::DEFAULT;

// Live allocations that the latest run of an iteration left behind.
extern long lastGrowth;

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

// The parameters of a sweep suite: a table of cases (each with a `label`)
// crossed with both failure modes.
template <class Case>
using SweepParam = std::tuple<Case, FI::Mode>;

template <class Case, std::size_t N>
auto SweepCases(const Case (&cases)[N]) {
    return ::testing::Combine(::testing::ValuesIn(cases), ::testing::Values(FI::Mode::Once, FI::Mode::FromThenOn));
}

// "<sweep>/<case label>/<mode>", the label Sweep prints and fails with.
template <class Case>
std::string SweepLabel(const char* sweep, const SweepParam<Case>& param) {
    return std::string(sweep) + "/" + std::get<0>(param).label + "/" + ModeName(std::get<1>(param));
}

// The test name of a sweep parameter: "<case label>_<mode>".
struct SweepCaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return std::string(std::get<0>(info.param).label) + "_" + ModeName(std::get<1>(info.param));
    }
};

// Notes how many more allocations are live than `liveBefore`; Sweep judges.
inline void ExpectNoLeak(long liveBefore) { lastGrowth = FI::LiveAllocations() - liveBefore; }

// Expects no counted object of any scenario plug-in to be alive.
inline void ExpectNoCountedObjects() {
    ScenarioLedger& ledger = Ledger();
    EXPECT_EQ(ledger.liveMonitors.load(), 0);
    EXPECT_EQ(ledger.liveSessions.load(), 0);
    EXPECT_EQ(ledger.liveListeners.load(), 0);
    EXPECT_EQ(ledger.liveStates.load(), 0);
    EXPECT_EQ(ledger.repeatedStateDestructions.load(), 0);
}

}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

// Allocation-failure sweep of Create over scenario plug-ins that register every
// kind of creator: each allocation fails in turn, and what reaches the caller
// and what is left behind are checked at every failure point.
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
                case Registration::AvchdMonitor:
                    avchdMonitors.insert(entry.name);
                    break;
                case Registration::CameraSession:
                    cameraSessions.insert(entry.name);
                    break;
                case Registration::AvchdSession:
                    avchdSessions.insert(entry.name);
                    break;
                case Registration::MonitorAggregator:
                    full.monitorAggregator = true;
                    break;
                case Registration::SessionAggregator:
                    full.sessionAggregator = true;
                    break;
                case Registration::Listener:
                    break;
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
            case Registration::AvchdMonitor:
                EXPECT_TRUE(Contains(snapshot.avchdMonitors, entry.name)) << entry.name;
                break;
            case Registration::CameraSession:
                EXPECT_TRUE(Contains(snapshot.cameraSessions, entry.name)) << entry.name;
                break;
            case Registration::AvchdSession:
                EXPECT_TRUE(Contains(snapshot.avchdSessions, entry.name)) << entry.name;
                break;
            case Registration::MonitorAggregator:
                EXPECT_TRUE(snapshot.monitorAggregator);
                break;
            case Registration::SessionAggregator:
                EXPECT_TRUE(snapshot.sessionAggregator);
                break;
            case Registration::Listener:
                EXPECT_NE(snapshot.listener, nullptr);
                break;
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
              << ", a plug-in's entry point failed " << tally.pluginFailed << ", complete factory " << tally.complete
              << " (the last one without a failure)\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, CreateSweep, ::testing::Values(FI::Mode::Once, FI::Mode::FromThenOn),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

}  // namespace
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

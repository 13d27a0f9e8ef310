// Sixteen threads at once: makers create factories, copy factory handles,
// create monitors and swap them in and out of shared slots (so that the last
// reference goes on any thread); subscribers subscribe and unsubscribe shared
// observers and short-lived observers of their own; notifiers notify, and the
// shared observers subscribe and unsubscribe from inside the notifications.
// At the end every counted object is gone.
#include <array>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureFactory/CaptureFactory.h"
#include "kit/CountedObjects.h"
#include "kit/ScenarioLedger.h"
#include "support/CaptureHelpers.h"
#include "support/LoaderState.h"
#include "support/LogCapture.h"

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {
namespace {

constexpr int kMakers = 6;
constexpr int kSubscribers = 6;
constexpr int kNotifiers = 4;
constexpr int kFactorySlots = 3;
constexpr int kMonitorSlots = 8;
constexpr int kPoolObservers = 24;

// Iterations per thread; GRABIX_STRESS_ITERATIONS changes it.
int Iterations() {
    const char* text = std::getenv("GRABIX_STRESS_ITERATIONS");
    return text ? std::atoi(text) : 10000;
}

struct Counters {
    std::atomic<long> factoriesCreated{0};
    std::atomic<long> monitorsCreated{0};
    std::atomic<long> notificationsDelivered{0};
    std::atomic<long> changesInsideNotifications{0};
    std::atomic<long> ownObserversDeleted{0};
};

// A shared observer, alive for the whole test. Inside a notification it
// unsubscribes itself, subscribes or unsubscribes another shared observer, or
// does nothing.
class PoolObserver : public IDeviceMonitorObserver {
public:
    void Bind(std::array<PoolObserver, kPoolObservers>* observers, Counters* sharedCounters, unsigned seed) {
        pool = observers;
        counters = sharedCounters;
        state = seed;
    }
    void OnDeviceArrived(IDeviceMonitor& monitor, const DeviceInfo&) override { React(monitor); }
    void OnDeviceRemoved(IDeviceMonitor& monitor, const DeviceInfo&) override { React(monitor); }

private:
    void React(IDeviceMonitor& monitor) {
        counters->notificationsDelivered.fetch_add(1, std::memory_order_relaxed);
        const unsigned r = state.fetch_add(0x9e3779b9u, std::memory_order_relaxed) * 2654435761u;
        PoolObserver& other = (*pool)[(r >> 8) % kPoolObservers];
        switch (r % 4) {
            case 0:
                monitor.Unsubscribe(this);
                break;
            case 1:
                monitor.Subscribe(&other);
                break;
            case 2:
                monitor.Unsubscribe(&other);
                break;
            default:
                return;
        }
        counters->changesInsideNotifications.fetch_add(1, std::memory_order_relaxed);
    }

    std::array<PoolObserver, kPoolObservers>* pool = nullptr;
    Counters* counters = nullptr;
    std::atomic<unsigned> state{0};
};

// An observer that one thread makes, subscribes, and deletes once
// UnsubscribeAndWait returned. A call after that is a use after free.
class OwnObserver : public IDeviceMonitorObserver {
public:
    static std::atomic<int> live;
    OwnObserver() { live.fetch_add(1); }
    ~OwnObserver() override { live.fetch_sub(1); }
    void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override { calls.fetch_add(1, std::memory_order_relaxed); }
    void OnDeviceRemoved(IDeviceMonitor&, const DeviceInfo&) override { calls.fetch_add(1, std::memory_order_relaxed); }

private:
    std::atomic<int> calls{0};
};
std::atomic<int> OwnObserver::live{0};

// The slots the threads share. Handles are copied out and swapped in under
// the mutex; what a swap replaced is dropped after it is released.
class Slots {
public:
    boost::intrusive_ptr<ICaptureFactory> Factory(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return factories[i % kFactorySlots];
    }
    boost::intrusive_ptr<IDeviceMonitor> Monitor(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex);
        return monitors[i % kMonitorSlots];
    }
    void Put(std::size_t i, boost::intrusive_ptr<ICaptureFactory> factory) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            factories[i % kFactorySlots].swap(factory);
        }
    }
    void Put(std::size_t i, boost::intrusive_ptr<IDeviceMonitor> monitor) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            monitors[i % kMonitorSlots].swap(monitor);
        }
    }
    void Clear() {
        for (std::size_t i = 0; i < kFactorySlots; ++i) Put(i, boost::intrusive_ptr<ICaptureFactory>());
        for (std::size_t i = 0; i < kMonitorSlots; ++i) Put(i, boost::intrusive_ptr<IDeviceMonitor>());
    }

private:
    std::mutex mutex;
    // Guarded by mutex.
    std::array<boost::intrusive_ptr<ICaptureFactory>, kFactorySlots> factories;
    std::array<boost::intrusive_ptr<IDeviceMonitor>, kMonitorSlots> monitors;
};

void Maker(Slots& slots, Counters& counters, unsigned seed, int iterations) {
    std::minstd_rand random(seed);
    for (int i = 0; i < iterations; ++i) {
        const unsigned r = static_cast<unsigned>(random());
        if (r % 64 == 0) {
            slots.Put(r >> 6, CaptureFactory::Create());
            counters.factoriesCreated.fetch_add(1, std::memory_order_relaxed);
        }
        const boost::intrusive_ptr<ICaptureFactory> factory = slots.Factory(r >> 3);
        if (!factory) continue;
        boost::intrusive_ptr<IDeviceMonitor> monitor;
        switch ((r >> 10) % 4) {
            case 0:
                monitor = factory->CreateCameraMonitor("Alpha");
                break;
            case 1:
                monitor = factory->CreateCameraMonitor(Proc::ImplNames::DEFAULT);
                break;
            case 2:
                monitor = factory->CreateAVCHDMonitor("Tape");
                break;
            default:
                monitor = factory->CreateDeviceMonitorAggregator(factory);
                break;
        }
        counters.monitorsCreated.fetch_add(1, std::memory_order_relaxed);
        // A copy of a handle from a slot, dropped at once.
        boost::intrusive_ptr<IDeviceMonitor> copy = slots.Monitor(r >> 13);
        // One monitor in eight replaces one in a slot, the others are dropped
        // here: a slot's monitor lives long enough for observers to gather on
        // it and hear notifications, however fast monitors are made.
        if ((r >> 20) % 8 == 0) slots.Put(r >> 16, std::move(monitor));
    }
}

void Subscriber(Slots& slots, std::array<PoolObserver, kPoolObservers>& pool, Counters& counters, unsigned seed,
                int iterations) {
    std::minstd_rand random(seed);
    for (int i = 0; i < iterations; ++i) {
        const unsigned r = static_cast<unsigned>(random());
        const boost::intrusive_ptr<IDeviceMonitor> monitor = slots.Monitor(r);
        if (!monitor) continue;
        PoolObserver& observer = pool[(r >> 4) % kPoolObservers];
        if (r & 0x100) {
            monitor->Subscribe(&observer);
        } else {
            monitor->Unsubscribe(&observer);
        }
        if (r % 8 == 0) {
            auto* own = new OwnObserver();
            monitor->Subscribe(own);
            monitor->UnsubscribeAndWait(own);
            delete own;
            counters.ownObserversDeleted.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// Notifies for `iterations` rounds, and further while subscribers still run:
// on a loaded machine a notifier could otherwise be done before any observer
// was subscribed, and the run would test no notification at all.
void Notifier(Slots& slots, const std::atomic<int>& subscribersRunning, unsigned seed, int iterations) {
    std::minstd_rand random(seed);
    const DeviceInfo device{"stress-0", "Stress device", "/dev/null", DeviceKind::Camera};
    for (int i = 0; i < iterations || subscribersRunning.load() > 0; ++i) {
        const unsigned r = static_cast<unsigned>(random());
        const boost::intrusive_ptr<IDeviceMonitor> monitor = slots.Monitor(r);
        if (!monitor) continue;
        if (r & 1) {
            monitor->Notify([&](IDeviceMonitorObserver& observer) { observer.OnDeviceArrived(*monitor, device); });
        } else {
            monitor->Notify([&](IDeviceMonitorObserver& observer) { observer.OnDeviceRemoved(*monitor, device); });
        }
    }
}

TEST(Stress, SixteenThreadsLeaveNoObjectBehind) {
    const ScopedLoaderState loaderState{ScenarioDirectory("counted")};
    const int iterations = Iterations();
    const unsigned seed = std::random_device()();
    Counters counters;
    std::array<PoolObserver, kPoolObservers> pool;
    for (int i = 0; i < kPoolObservers; ++i) pool[i].Bind(&pool, &counters, seed + static_cast<unsigned>(i));
    {
        Slots slots;
        slots.Put(0, CaptureFactory::Create());
        // Every monitor slot starts filled, so that subscribers find monitors
        // even before a maker thread has run.
        for (std::size_t i = 0; i < kMonitorSlots; ++i) slots.Put(i, slots.Factory(0)->CreateCameraMonitor("Alpha"));
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        unsigned next = seed;
        auto start = [&](auto&& body) {
            threads.emplace_back([&go, body, threadSeed = ++next] {
                while (!go.load()) std::this_thread::yield();
                body(threadSeed);
            });
        };
        for (int i = 0; i < kMakers; ++i) start([&](unsigned s) { Maker(slots, counters, s, iterations); });
        std::atomic<int> subscribersRunning{kSubscribers};
        for (int i = 0; i < kSubscribers; ++i) {
            start([&](unsigned s) {
                Subscriber(slots, pool, counters, s, iterations);
                subscribersRunning.fetch_sub(1);
            });
        }
        for (int i = 0; i < kNotifiers; ++i) {
            start([&](unsigned s) { Notifier(slots, subscribersRunning, s, iterations); });
        }
        ASSERT_EQ(threads.size(), 16u);
        go = true;
        for (std::thread& thread : threads) thread.join();
        slots.Clear();
    }
    std::cout << "[  STRESS  ] 16 threads x " << iterations << " iterations (seed " << seed
              << "): " << counters.factoriesCreated.load() + 1 << " factories, " << counters.monitorsCreated.load()
              << " monitors, " << counters.notificationsDelivered.load() << " notifications delivered, "
              << counters.changesInsideNotifications.load() << " list changes inside notifications, "
              << counters.ownObserversDeleted.load() << " own observers deleted after UnsubscribeAndWait\n";

    ScenarioLedger& ledger = Ledger();
    EXPECT_EQ(ledger.liveMonitors.load(), 0);
    EXPECT_EQ(ledger.liveListeners.load(), 0) << "a factory outlived the last handle";
    EXPECT_EQ(ledger.liveStates.load(), 0) << "creator states outlived their factories";
    EXPECT_EQ(ledger.repeatedStateDestructions.load(), 0);
    EXPECT_EQ(OwnObserver::live.load(), 0);
    // The run did what it is for.
    EXPECT_GT(counters.monitorsCreated.load(), 0);
    EXPECT_GT(counters.notificationsDelivered.load(), 0);
    EXPECT_GT(counters.changesInsideNotifications.load(), 0);
}

}  // namespace
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

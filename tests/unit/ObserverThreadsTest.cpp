// Tests of a monitor's observer list used from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ObserverDoubles.h"

namespace GrabixTest {
namespace {

using namespace std::chrono_literals;

// A one-way signal between threads.
class Signal {
public:
    void Raise() {
        std::lock_guard<std::mutex> lock(mutex);
        raised = true;
        changed.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return raised; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
};

// An observer that, on its first call, says so and then blocks until released.
class BlockingObserver : public IDeviceMonitorObserver {
public:
    ~BlockingObserver() override = default;
    void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override {
        if (calls.fetch_add(1) != 0) return;
        entered.Raise();
        released.WaitFor(10s);
        finished = true;
    }
    void OnDeviceRemoved(IDeviceMonitor& m, const DeviceInfo& d) override { OnDeviceArrived(m, d); }

    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    Signal entered;
    Signal released;
};

TEST(ObserverListThreads, UnsubscribeAndWaitReturnsOnlyAfterARunningNotification) {
    auto monitor = MakeMonitor("M");
    BlockingObserver blocking;
    monitor->Subscribe(&blocking);
    std::thread notifier([&] { NotifyArrival(*monitor); });
    ASSERT_TRUE(blocking.entered.WaitFor(10s));

    std::atomic<bool> returned{false};
    bool finishedWhenReturned = false;
    std::thread waiter([&] {
        monitor->UnsubscribeAndWait(&blocking);
        finishedWhenReturned = blocking.finished;
        returned = true;
    });
    // Removal is immediate; the wait is not over while the observer runs.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    EXPECT_FALSE(monitor->IsSubscribed(&blocking));
    blocking.released.Raise();
    waiter.join();
    notifier.join();
    EXPECT_TRUE(finishedWhenReturned);
    EXPECT_EQ(blocking.calls.load(), 1);
}

TEST(ObserverListThreads, SubscribeNotifyAndUnsubscribeFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    auto monitor = MakeMonitor("M");
    // Subscribed for the whole run: every walk calls it exactly once.
    CountingObserver steady;
    monitor->Subscribe(&steady);

    std::atomic<int> missed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                auto own = std::make_unique<CountingObserver>();
                monitor->Subscribe(own.get());
                const int before = own->calls.load();
                NotifyArrival(*monitor);
                // Our own walk ran while `own` was subscribed throughout.
                if (own->calls.load() < before + 1) missed.fetch_add(1);
                // After the wait no walk can still reach it: safe to destroy.
                monitor->UnsubscribeAndWait(own.get());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(steady.calls.load(), kThreads * kRounds);
    EXPECT_EQ(monitor->GetSubscribers(), std::vector<IDeviceMonitorObserver*>{&steady});
}

TEST(ObserverListThreads, AnotherThreadCanUseTheListAfterAnObserverThrew) {
    auto monitor = MakeMonitor("M");
    std::string log;
    RecordingObserver thrower("T", log);
    thrower.onCall = [](IDeviceMonitor&, const DeviceInfo&) { throw std::runtime_error("observer failed"); };
    monitor->Subscribe(&thrower);
    EXPECT_THROW(NotifyArrival(*monitor), std::runtime_error);

    CountingObserver counting;
    std::thread other([&] {
        monitor->Unsubscribe(&thrower);
        monitor->Subscribe(&counting);
        NotifyArrival(*monitor);
        monitor->UnsubscribeAndWait(&counting);
    });
    other.join();
    EXPECT_EQ(counting.calls.load(), 1);
    EXPECT_EQ(log, "T");
}

// One thread unsubscribes an observer while another starts a notification.
// The observer ahead of it in the list holds the walk until the Unsubscribe
// has returned; from then on the walk must not call the removed observer. The
// two threads start each round together, so that the walk's start and the
// removal overlap in memory as closely as the machine allows.
TEST(ObserverListThreads, AnObserverRemovedWhileAWalkStartsIsNotCalledAfterUnsubscribeReturned) {
    constexpr int kRounds = 100000;
    auto monitor = MakeMonitor("M");
    std::atomic<bool> armed{false};
    std::atomic<bool> unsubscribed{false};
    std::atomic<bool> gateSawRemoval{false};
    std::atomic<int> lateCalls{0};

    class Gate final : public IDeviceMonitorObserver {
    public:
        Gate(std::atomic<bool>& armed, std::atomic<bool>& unsubscribed, std::atomic<bool>& sawRemoval)
            : armed(armed), unsubscribed(unsubscribed), sawRemoval(sawRemoval) {}
        ~Gate() override = default;
        void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override {
            if (!armed.load()) return;
            for (int spin = 0; spin < 100000 && !unsubscribed.load(); ++spin) {
            }
            sawRemoval.store(unsubscribed.load());
        }
        void OnDeviceRemoved(IDeviceMonitor& m, const DeviceInfo& d) override { OnDeviceArrived(m, d); }

    private:
        std::atomic<bool>& armed;
        std::atomic<bool>& unsubscribed;
        std::atomic<bool>& sawRemoval;
    } gate(armed, unsubscribed, gateSawRemoval);

    class Late final : public IDeviceMonitorObserver {
    public:
        Late(std::atomic<bool>& armed, std::atomic<bool>& gateSawRemoval, std::atomic<int>& lateCalls)
            : armed(armed), gateSawRemoval(gateSawRemoval), lateCalls(lateCalls) {}
        ~Late() override = default;
        void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override {
            if (armed.load() && gateSawRemoval.load()) lateCalls.fetch_add(1);
        }
        void OnDeviceRemoved(IDeviceMonitor& m, const DeviceInfo& d) override { OnDeviceArrived(m, d); }

    private:
        std::atomic<bool>& armed;
        std::atomic<bool>& gateSawRemoval;
        std::atomic<int>& lateCalls;
    } late(armed, gateSawRemoval, lateCalls);

    monitor->Subscribe(&gate);
    // `start` and `done` count rounds: the remover starts round r when
    // `start` reaches r and reports it finished by setting `done` to r.
    std::atomic<int> start{0};
    std::atomic<int> done{0};
    std::thread remover([&] {
        for (int round = 1; round <= kRounds; ++round) {
            while (start.load(std::memory_order_acquire) != round) {
            }
            monitor->Unsubscribe(&late);
            unsubscribed.store(true);
            done.store(round, std::memory_order_release);
        }
    });
    for (int round = 1; round <= kRounds; ++round) {
        monitor->Subscribe(&late);
        // An unarmed walk brings the walk list up to date, so that the armed
        // one finds it current and relies on the hand-over alone.
        NotifyArrival(*monitor);
        unsubscribed.store(false);
        gateSawRemoval.store(false);
        armed.store(true);
        start.store(round, std::memory_order_release);
        NotifyArrival(*monitor);
        while (done.load(std::memory_order_acquire) != round) {
        }
        armed.store(false);
    }
    remover.join();
    EXPECT_EQ(0, lateCalls.load()) << "rounds in which the removed observer was called after Unsubscribe returned, of "
                                   << kRounds;
}

}  // namespace
}  // namespace GrabixTest

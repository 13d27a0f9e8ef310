// Subscription and notification through a monitor's observer list, beside a
// bare vector under a recursive mutex.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BenchObjects.h"
#include "Harness.h"

namespace GrabixBench {
namespace {

// The observer list a host would write by hand: no snapshot, observers are
// called under the lock.
struct BareObserverList {
    // Null is ignored here and in Unsubscribe, so Notify can dereference every entry without a
    // check.
    void Subscribe(IDeviceMonitorObserver* observer) {
        if (!observer) return;
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // The linear search keeps each observer in the list at most once, so one Unsubscribe is
        // enough to remove it, however often it subscribed.
        if (std::find(handlers.begin(), handlers.end(), observer) == handlers.end()) handlers.push_back(observer);
    }
    void Unsubscribe(IDeviceMonitorObserver* observer) {
        if (!observer) return;
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto found = std::find(handlers.begin(), handlers.end(), observer);
        // Erasing keeps the others in subscription order. The benchmarks remove the observer added
        // last, so the search walks the whole list but no entry has to move.
        if (found != handlers.end()) handlers.erase(found);
    }
    template <class Call>
    void Notify(Call&& call) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // `call` must not subscribe or unsubscribe on this list: the recursive mutex would let the
        // same thread in, and a push_back or erase would invalidate the iterators of this loop.
        for (IDeviceMonitorObserver* observer : handlers) call(*observer);
    }

    // Not owned: an observer has to stay alive and at its address for as long as Notify may reach
    // it.
    std::vector<IDeviceMonitorObserver*> handlers;
    std::recursive_mutex mutex;
};

// The same bare list behind the interface shape of a monitor (a virtual base
// with virtual operations, called through a pointer whose type is not known
// at the call): what the call itself costs, apart from the list's own work.
class BareVirtualList final : public virtual Vornet::Core::EventPublisher<IDeviceMonitorObserver> {
public:
    // noinline keeps the call itself in the measurement even where the compiler could work out the
    // final type.
    __attribute__((noinline)) void Subscribe(IDeviceMonitorObserver* observer) override { list.Subscribe(observer); }
    __attribute__((noinline)) void Unsubscribe(IDeviceMonitorObserver* observer) override {
        list.Unsubscribe(observer);
    }
    BareObserverList list;
};

// A monitor made by the factory, as a host gets one.
boost::intrusive_ptr<IDeviceMonitor> FactoryMonitor() {
    return FactoryFor("names4")->CreateCameraMonitor(BenchName(0));
}

// Both sides of the notification benchmark pass this one object, so neither pays for building a
// device.
const DeviceInfo kDevice{"usb-0000:00:14.0-1", "Bench camera", "/dev/video0", Vornet::Grabix::DeviceKind::Camera};

// Checks that every observer heard every notification of the loop.
void CheckArrivals(benchmark::State& state, const std::vector<BenchObserver>& observers) {
    for (const BenchObserver& observer : observers) {
        // Each iteration notifies once, so after 5000 iterations every counter must read exactly
        // 5000. This holds only for observers made fresh for the run and checked after the loop
        // has ended.
        if (observer.arrivals != static_cast<long>(state.iterations())) {
            state.SkipWithError("an observer missed notifications");
            return;
        }
    }
}

void RegisterSubscribe() {
    // `count` includes the observer that comes and goes: for 16, 15 stay subscribed and `extra` is
    // the sixteenth. For 1, the list is empty between iterations.
    for (int count : {1, 16, 1000}) {
        const std::string base = "Subscribe+Unsubscribe/" + std::to_string(count) + " observers/";
        // `count` is captured by value because the case runs long after this loop has ended.
        Add(base + "ours", [count](benchmark::State& state) {
            auto monitor = FactoryMonitor();
            // Sized once and never grown, since the list keeps pointers to the elements and a
            // reallocation would leave them dangling.
            std::vector<BenchObserver> others(count - 1);
            for (BenchObserver& other : others) monitor->Subscribe(&other);
            BenchObserver extra;
            for (auto _ : state) {
                monitor->Subscribe(&extra);
                monitor->Unsubscribe(&extra);
            }
            // Every pair must cancel out, so only the standing observers may remain. The check
            // comes after the loop and costs no measured time.
            if (monitor->GetSubscribers().size() != others.size()) state.SkipWithError("the list lost an entry");
            // `monitor` is declared before `others` and so its handle is released after they are
            // destroyed. Emptying the list first leaves it no pointer to a dead observer.
            for (BenchObserver& other : others) monitor->Unsubscribe(&other);
        });
        Add(base + "bare", [count](benchmark::State& state) {
            BareObserverList list;
            std::vector<BenchObserver> others(count - 1);
            for (BenchObserver& other : others) list.Subscribe(&other);
            BenchObserver extra;
            for (auto _ : state) {
                list.Subscribe(&extra);
                list.Unsubscribe(&extra);
            }
            // No unsubscribing is needed here: destroying the bare list frees its pointers without
            // following them.
            if (list.handlers.size() != others.size()) state.SkipWithError("the list lost an entry");
        });
        Add(base + "bare behind a virtual interface", [count](benchmark::State& state) {
            BareVirtualList list;
            Vornet::Core::EventPublisher<IDeviceMonitorObserver>* publisher = &list;
            // Hides where the pointer came from, so the compiler cannot turn the calls below into
            // direct ones.
            benchmark::DoNotOptimize(publisher);
            std::vector<BenchObserver> others(count - 1);
            for (BenchObserver& other : others) publisher->Subscribe(&other);
            BenchObserver extra;
            for (auto _ : state) {
                publisher->Subscribe(&extra);
                publisher->Unsubscribe(&extra);
            }
            if (list.list.handlers.size() != others.size()) state.SkipWithError("the list lost an entry");
        });
        // The row finds its cases by the same strings that were given to Add, so a case renamed
        // above must be renamed here as well.
        AddRow({"Subscribe + Unsubscribe, " + std::to_string(count) + " observers",
                base + "ours",
                base + "bare",
                Check::Ratio,
                1.10,
                {}});
        // Uses the same "ours" case as the row above; the difference between the two rows is what
        // the virtual call adds to the baseline.
        AddRow({"  the same, baseline behind the monitor's virtual interface",
                base + "ours",
                base + "bare behind a virtual interface",
                Check::Info,
                0,
                {}});
    }
}

void RegisterNotify() {
    // Here all `count` observers stay subscribed for the whole run, so the work of one iteration
    // grows with the count.
    for (int count : {1, 16, 1000}) {
        const std::string base = "Notify/" + std::to_string(count) + " observers/";
        Add(base + "ours", [count](benchmark::State& state) {
            auto monitor = FactoryMonitor();
            std::vector<BenchObserver> observers(count);
            for (BenchObserver& observer : observers) monitor->Subscribe(&observer);
            // Dereferenced once outside the loop, and captured by reference, so no handle is
            // copied while time is measured.
            IDeviceMonitor& source = *monitor;
            for (auto _ : state) {
                monitor->Notify(
                    [&source](IDeviceMonitorObserver& observer) { observer.OnDeviceArrived(source, kDevice); });
            }
            CheckArrivals(state, observers);
            for (BenchObserver& observer : observers) monitor->Unsubscribe(&observer);
        });
        Add(base + "bare", [count](benchmark::State& state) {
            // This monitor only serves as the argument of OnDeviceArrived; the observers are in
            // `list`, and the monitor's own list is not used.
            auto monitor = MakeBenchMonitor();
            BareObserverList list;
            std::vector<BenchObserver> observers(count);
            for (BenchObserver& observer : observers) list.Subscribe(&observer);
            IDeviceMonitor& source = *monitor;
            for (auto _ : state) {
                list.Notify([&source](IDeviceMonitorObserver& observer) { observer.OnDeviceArrived(source, kDevice); });
            }
            CheckArrivals(state, observers);
        });
        AddRow({"A notification to " + std::to_string(count) + " observers",
                base + "ours",
                base + "bare",
                Check::Ratio,
                1.25,
                {}});
    }
}

}  // namespace

// Only registers: the factory is first asked for inside the case bodies. Keep it so, because main
// also calls this when it needs just the rows and must load nothing.
void RegisterObserverBenchmarks() {
    RegisterSubscribe();
    RegisterNotify();
}

}  // namespace GrabixBench

// The threaded device monitor shared by the plug-ins, over a scripted source:
// start on first use, announcements on the monitor's thread, and dropping the
// last handle inside a notification or while one runs.
#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "PluginTestSupport.h"
#include "support/DeviceMonitor.h"
#include "ScriptedSource.h"

namespace PluginTests {
namespace {

using Vornet::Grabix::DeviceKind;
using Vornet::Grabix::IDeviceListener;
using Vornet::Grabix::Plugins::DeviceMonitor;
using MonitorPtr = boost::intrusive_ptr<IDeviceMonitor>;

// Drives a DeviceMonitor from outside: a test changes the device list in a shared Script, the
// ScriptedSource built on it feeds the monitor, and an EventRecorder and a CountingListener
// collect what the monitor reports. Because reports come from the monitor's own thread, tests wait
// on the recorders with a timeout or poll with WaitUntil before they compare. The count of running
// threads is shared by the whole process, so SetUp waits for it to fall to zero before a test may
// rely on exact counts.
class DeviceMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Monitors of earlier tests may still be finishing a detached thread.
        ASSERT_TRUE(WaitUntil([] { return DeviceMonitor::RunningThreadCount() == 0; }));
        // The fixture's handle is the one reference expected to remain when tests later call
        // WaitForReferences(1), after the monitor has let go of its own.
        listener.reset(new CountingListener());
    }

    // Sets the starting list without taking the script's mutex, because the source that will share
    // the script does not exist yet. Call it once per script, and replace `script` first when a
    // test needs another monitor.
    MonitorPtr Make(std::vector<DeviceInfo> initial = {}) {
        script->devices = std::move(initial);
        return DeviceMonitor::Create("Scripted", std::make_unique<ScriptedSource>(script), listener);
    }

    // Signals a change to a sentinel device and waits for its arrival, so that
    // every change before it has been announced.
    void Settle(const std::vector<DeviceInfo>& current, const EventRecorder& recorder) {
        // `current` must be the list the monitor already has or is about to read; then the
        // sentinel is the last arrival. For {a, b} the new list is {a, b, sentinel}.
        std::vector<DeviceInfo> next = current;
        next.push_back(Device("sentinel", "/dev/sentinel"));
        script->Change(next);
        ASSERT_TRUE(recorder.WaitForArrival("/dev/sentinel"));
    }

    // Shared with the source, so that a test can still read `destroyed` and `enumerations` after
    // the monitor and its source are gone.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    boost::intrusive_ptr<CountingListener> listener;
};

// Runs the same life cycle for each call that counts as a first use: no thread before it, one
// thread after it, still one after a repeat, and none after the last release.
TEST_F(DeviceMonitorTest, ThreadStartsOnFirstUseAndIsJoinedWhenTheLastHandleGoes) {
    struct Case {
        const char* name;
        std::function<void(IDeviceMonitor&, EventRecorder&)> use;
    };
    const Case cases[] = {
        {"Subscribe", [](IDeviceMonitor& monitor, EventRecorder& recorder) { monitor.Subscribe(&recorder); }},
        {"GetDeviceList(false)", [](IDeviceMonitor& monitor, EventRecorder&) { monitor.GetDeviceList(false); }},
        {"GetDeviceList(true)", [](IDeviceMonitor& monitor, EventRecorder&) { monitor.GetDeviceList(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script gives each case its own `enumerations` and `destroyed`, not those left by
        // the case before.
        script = std::make_shared<Script>();
        // Declared before the monitor and therefore destroyed after it, since the monitor is given
        // a plain pointer to the recorder.
        EventRecorder recorder;
        MonitorPtr monitor = Make({Device("a")});
        // A null observer does not count as a use: neither the thread nor an enumeration may
        // follow from it.
        monitor->Subscribe(nullptr);
        EXPECT_EQ(0u, DeviceMonitor::RunningThreadCount());
        EXPECT_EQ(0, script->enumerations);

        c.use(*monitor, recorder);
        EXPECT_EQ(1u, DeviceMonitor::RunningThreadCount());
        EXPECT_EQ(1u, monitor->GetDeviceList(false).size());
        // In the Subscribe case this passes the same observer a second time; in every case the
        // running thread has to be reused.
        c.use(*monitor, recorder);
        EXPECT_EQ(1u, DeviceMonitor::RunningThreadCount());

        // detach() gives up the handle without releasing it, so that the result of the final
        // Release can be checked. `last` must not be used after that call.
        IDeviceMonitor* last = monitor.detach();
        EXPECT_EQ(0u, last->Release());
        // Dropped on another thread than the monitor's: joined before Release returns.
        EXPECT_EQ(0u, DeviceMonitor::RunningThreadCount());
        EXPECT_TRUE(script->destroyed);
    }
}

// Compares the list before and after a change with the exact order of the events, then checks the
// thread they came on and the number of listener calls.
TEST_F(DeviceMonitorTest, AnnouncesRemovalsThenArrivalsOnTheMonitorThread) {
    struct Case {
        const char* name;
        std::vector<DeviceInfo> before;
        std::vector<DeviceInfo> after;
        std::vector<std::string> removed;
        std::vector<std::string> arrived;
    };
    // Removals are expected in the order of the old list and arrivals in the order of the new one:
    // {a, b, c} to {d, b, e} gives a, c removed, then d, e arrived, with b unmentioned. A device
    // that keeps its id but changes its path counts as removed and arrived, while a mere
    // reordering announces nothing.
    const Case cases[] = {
        {"one arrives", {Device("a")}, {Device("a"), Device("b")}, {}, {"/dev/b"}},
        {"one goes", {Device("a"), Device("b")}, {Device("b")}, {"/dev/a"}, {}},
        {"same id, new node",
         {Device("a", "/dev/video0")},
         {Device("a", "/dev/video2")},
         {"/dev/video0"},
         {"/dev/video2"}},
        {"two go, two arrive",
         {Device("a"), Device("b"), Device("c")},
         {Device("d"), Device("b"), Device("e")},
         {"/dev/a", "/dev/c"},
         {"/dev/d", "/dev/e"}},
        {"order only", {Device("a"), Device("b")}, {Device("b"), Device("a")}, {}, {}},
        {"nothing changes", {Device("a")}, {Device("a")}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = std::make_shared<Script>();
        // A new listener starts at zero calls, so the expected counts hold for each case by
        // itself.
        listener.reset(new CountingListener());
        EventRecorder recorder;
        MonitorPtr monitor = Make(c.before);
        monitor->Subscribe(&recorder);
        EXPECT_EQ(PathsOf(c.before), PathsOf(monitor->GetDeviceList(false)));

        script->Change(c.after);
        const bool changes = !c.removed.empty() || !c.arrived.empty();
        // Waiting for the first listener call keeps this change apart from the sentinel's; merged
        // into one, they could give one call where two are expected below. Cases without a
        // difference have no call to wait for.
        if (changes) {
            ASSERT_TRUE(listener->WaitForCalls("Scripted", 1));
        }
        Settle(c.after, recorder);

        std::vector<Event> events = recorder.Events();
        // Stops the test before back() and pop_back(), which are undefined on an empty vector.
        ASSERT_FALSE(events.empty());
        const std::thread::id monitorThread = events.back().thread;
        events.pop_back();  // the sentinel
        std::vector<std::string> removed;
        std::vector<std::string> arrived;
        for (const Event& event : events) {
            // Events are visited in the order they were recorded, so an earlier entry in `arrived`
            // means that the order was broken.
            if (!event.arrived) {
                EXPECT_TRUE(arrived.empty()) << "a removal came after an arrival";
            }
            (event.arrived ? arrived : removed).push_back(event.device.path);
            EXPECT_NE(std::this_thread::get_id(), event.thread);
            EXPECT_EQ(monitorThread, event.thread);
            EXPECT_EQ("Scripted", event.monitorName);
        }
        EXPECT_EQ(c.removed, removed);
        EXPECT_EQ(c.arrived, arrived);
        // The listener is told after the observers, once per change.
        EXPECT_TRUE(listener->WaitForCalls("Scripted", changes ? 2 : 1));
        // WaitForCalls is content with more calls than wanted, so the exact number is compared as
        // well: one for the sentinel, plus one if the case itself changed something.
        EXPECT_EQ(changes ? 2 : 1, listener->Calls("Scripted"));
        monitor.reset();
        // Back to the fixture's own handle, which shows that the monitor gave up its reference to
        // the listener.
        EXPECT_TRUE(listener->WaitForReferences(1));
    }
}

TEST_F(DeviceMonitorTest, DevicesPresentAtStartAreTheBaselineAndNotAnnounced) {
    EventRecorder recorder;
    MonitorPtr monitor = Make({Device("a"), Device("b")});
    ScopedSubscription subscription(*monitor, recorder);
    Settle({Device("a"), Device("b")}, recorder);
    // An announced baseline would make this three events, a and b besides the sentinel, while the
    // device list below does hold all three devices.
    ASSERT_EQ(1u, recorder.Events().size());
    EXPECT_EQ("/dev/sentinel", recorder.Events()[0].device.path);
    EXPECT_EQ(3u, monitor->GetDeviceList(false).size());
}

TEST_F(DeviceMonitorTest, RefreshOnACallerReturnsTheNewListAndTheMonitorThreadAnnouncesIt) {
    EventRecorder recorder;
    MonitorPtr monitor = Make({Device("a")});
    ScopedSubscription subscription(*monitor, recorder);
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->devices = {Device("a"), Device("b")};  // changed without a signal
    }
    // Without a refresh the cached list is returned, so the silent change to the script does not
    // show yet.
    EXPECT_EQ(1u, monitor->GetDeviceList(false).size());
    EXPECT_EQ((std::vector<std::string>{"/dev/a", "/dev/b"}), PathsOf(monitor->GetDeviceList(true)));
    // The refresh also replaced the cached list, which now has both devices.
    EXPECT_EQ(2u, monitor->GetDeviceList(false).size());
    ASSERT_TRUE(recorder.WaitForArrival("/dev/b"));
    EXPECT_NE(std::this_thread::get_id(), recorder.Events()[0].thread);

    // The monitor's thread announced the caller's list without enumerating
    // again: the refresh and the settling change enumerate once each.
    int before = 0;
    {
        // The counter is read and the list replaced under one lock, so no enumeration can fall
        // between the two.
        std::lock_guard<std::mutex> lock(script->mutex);
        before = script->enumerations;
        script->devices = {Device("a"), Device("b"), Device("c")};
    }
    monitor->GetDeviceList(true);
    ASSERT_TRUE(recorder.WaitForArrival("/dev/c"));
    // Gives a superfluous enumeration time to happen before the counter is read. With one for the
    // refresh and one for the sentinel the total is before + 2; announcing c by enumerating again
    // would make it more.
    Settle({Device("a"), Device("b"), Device("c")}, recorder);
    std::lock_guard<std::mutex> lock(script->mutex);
    EXPECT_EQ(before + 2, script->enumerations);
}

TEST_F(DeviceMonitorTest, LastHandleDroppedInsideANotificationEndsTheThreadAfterIt) {
    EventRecorder recorder;
    MonitorPtr monitor = Make();
    // Atomic because it is written on the monitor's thread and read by the test.
    std::atomic<unsigned int> countAfterDrop{0};
    recorder.onEvent = [&](IDeviceMonitor& notifying, const Event&) {
        // The change brings two arrivals, so the callback runs again when the handle is already
        // empty; the check keeps the recorded count from the first run.
        if (monitor) {
            monitor.reset();
            // The monitor's thread still holds the monitor for the notification.
            countAfterDrop = notifying.GetRefCount();
        }
    };
    monitor->Subscribe(&recorder);
    // From here on the test leaves `monitor` alone, because the callback resets it on the
    // monitor's thread.
    script->Change({Device("a"), Device("b")});
    ASSERT_TRUE(WaitUntil([&] { return script->destroyed.load(); }));
    ASSERT_TRUE(WaitUntil([] { return DeviceMonitor::RunningThreadCount() == 0; }));
    // The handle's reference is gone and the one held for the running notification is left.
    EXPECT_EQ(1u, countAfterDrop.load());
    // The second arrival of the same change is still delivered.
    EXPECT_EQ((std::vector<std::string>{"/dev/a", "/dev/b"}), PathsOf([&] {
                  // The starting list was empty, so both events are arrivals and their devices can
                  // be compared as a plain list.
                  std::vector<DeviceInfo> seen;
                  for (const Event& event : recorder.Events()) seen.push_back(event.device);
                  return seen;
              }()));
    EXPECT_TRUE(listener->WaitForReferences(1));
}

TEST_F(DeviceMonitorTest, LastHandleDroppedOnAnotherThreadWhileObserversRunDoesNotWaitForThem) {
    EventRecorder recorder;
    std::promise<void> entered;
    std::promise<void> leave;
    std::shared_future<void> mayLeave = leave.get_future().share();
    recorder.onEvent = [&](IDeviceMonitor&, const Event&) {
        // A promise can be set once, which suffices here because the script announces a single
        // arrival.
        entered.set_value();
        mayLeave.wait();
    };
    MonitorPtr monitor = Make();
    monitor->Subscribe(&recorder);
    script->Change({Device("a")});
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(kTimeout));

    // Release returns while the observer is still blocked inside the notification.
    auto dropped = std::async(std::launch::async, [&] { monitor.reset(); });
    // `leave` is set further down, so a Release that waited for the observer would run into this
    // timeout.
    ASSERT_EQ(std::future_status::ready, dropped.wait_for(kTimeout));
    // The source and the thread must outlive the dropped handle for as long as the observer is
    // inside the notification.
    EXPECT_FALSE(script->destroyed);
    EXPECT_EQ(1u, DeviceMonitor::RunningThreadCount());

    leave.set_value();
    // No caller joins the thread in this case; it ends by itself after the observer returns, so
    // the end has to be polled.
    ASSERT_TRUE(WaitUntil([&] { return script->destroyed.load(); }));
    ASSERT_TRUE(WaitUntil([] { return DeviceMonitor::RunningThreadCount() == 0; }));
    EXPECT_EQ(1u, recorder.Events().size());
}

TEST_F(DeviceMonitorTest, ObserversRunWithoutLocksThatSubscribeOrUnsubscribeNeed) {
    EventRecorder blocking;
    EventRecorder late;
    EventRecorder other;
    std::promise<void> entered;
    std::promise<void> leave;
    std::shared_future<void> mayLeave = leave.get_future().share();
    MonitorPtr monitor = Make();
    blocking.onEvent = [&](IDeviceMonitor& notifying, const Event& event) {
        // This observer also hears of b later; without the check it would set `entered` a second
        // time, which throws.
        if (event.device.id != "a") return;
        notifying.Subscribe(&late);  // from inside: not called by this walk
        entered.set_value();
        mayLeave.wait();
    };
    monitor->Subscribe(&blocking);
    script->Change({Device("a")});
    ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(kTimeout));

    // Runs on its own thread so that a call stuck behind the blocked observer shows up as a
    // timeout here and does not hang the test directly.
    auto changedList = std::async(std::launch::async, [&] {
        monitor->Subscribe(&other);
        monitor->Unsubscribe(&other);
        monitor->Subscribe(&other);
        return monitor->GetDeviceList(false).size();
    });
    ASSERT_EQ(std::future_status::ready, changedList.wait_for(kTimeout)) << "Subscribe blocked behind an observer";
    // The list already holds a while its arrival is still being announced.
    EXPECT_EQ(1u, changedList.get());
    leave.set_value();

    script->Change({Device("a"), Device("b")});
    ASSERT_TRUE(late.WaitForArrival("/dev/b"));
    ASSERT_TRUE(other.WaitForArrival("/dev/b"));
    // One event means b alone: an observer added during the announcement of a does not get that
    // arrival afterwards. The same holds for `other`, added from another thread.
    EXPECT_EQ(1u, late.Events().size());
    EXPECT_EQ(1u, other.Events().size());
    // The recorders are locals of this test, so they are taken off the monitor before they go out
    // of scope.
    monitor->UnsubscribeAndWait(&blocking);
    monitor->UnsubscribeAndWait(&late);
    monitor->UnsubscribeAndWait(&other);
}

TEST_F(DeviceMonitorTest, FailuresOfTheSourceAndOfObserversDoNotStopTheMonitor) {
    EventRecorder recorder;
    EventRecorder throwing;
    // EventRecorder stores an event before it calls onEvent, so this recorder's list stays
    // complete although the callback throws.
    throwing.onEvent = [](IDeviceMonitor&, const Event& event) {
        if (event.device.id != "c") throw std::runtime_error("observer failure");
    };
    MonitorPtr monitor = Make();
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->failStart = true;
    }
    // A failed start reaches the caller as the source's exception and leaves neither a
    // subscription nor a thread behind.
    EXPECT_THROW(monitor->Subscribe(&recorder), std::runtime_error);
    EXPECT_FALSE(monitor->IsSubscribed(&recorder));
    EXPECT_EQ(0u, DeviceMonitor::RunningThreadCount());
    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->failStart = false;
    }
    // The next use tries the start again.
    monitor->Subscribe(&throwing);
    monitor->Subscribe(&recorder);
    EXPECT_EQ(1u, DeviceMonitor::RunningThreadCount());

    {
        std::lock_guard<std::mutex> lock(script->mutex);
        script->failNextEnumeration = true;
    }
    script->Change({Device("a")});  // this enumeration fails on the monitor's thread
    // The flag turning false shows that the failing enumeration has been used up, so the next
    // change is read normally.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(script->mutex);
        return !script->failNextEnumeration;
    }));
    script->Change({Device("a"), Device("b")});
    ASSERT_TRUE(throwing.WaitForArrival("/dev/b"));
    ASSERT_TRUE(listener->WaitForCalls("Scripted", 1));
    // Both a and b reach the throwing observer: the failed enumeration did not alter the baseline,
    // and the exception for one device does not cancel the next device's announcement.
    EXPECT_TRUE(throwing.WaitFor([](const std::vector<Event>& seen) { return seen.size() == 2; }));
    // The throwing observer comes first, so `recorder` missed those walks; the
    // monitor carries on with the next change.
    EXPECT_TRUE(recorder.Events().empty());
    // Removes a and b, for which the first observer throws again, and adds c, for which it does
    // not; so c is the first event to reach `recorder`.
    script->Change({Device("c")});
    ASSERT_TRUE(recorder.WaitForArrival("/dev/c"));
    ASSERT_TRUE(listener->WaitForCalls("Scripted", 2));
    EXPECT_EQ(1u, DeviceMonitor::RunningThreadCount());
    monitor->UnsubscribeAndWait(&throwing);
    monitor->UnsubscribeAndWait(&recorder);
    monitor.reset();
    EXPECT_TRUE(WaitUntil([] { return DeviceMonitor::RunningThreadCount() == 0; }));
}

TEST_F(DeviceMonitorTest, ChangesSubscriptionsAndTheLastDropRaceWithoutHarm) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        script = std::make_shared<Script>();
        MonitorPtr monitor = Make();
        EventRecorder recorder;
        monitor->Subscribe(&recorder);
        std::atomic<bool> done{false};
        std::thread churn([&] {
            // Lives on this thread's stack, hence the UnsubscribeAndWait at the end of each turn.
            EventRecorder passing;
            while (!done) {
                monitor->Subscribe(&passing);
                monitor->GetDeviceList(false);
                monitor->UnsubscribeAndWait(&passing);
            }
        });
        for (int change = 0; change < 20; ++change) {
            // Odd steps set {a} and even ones the empty list, so step 0 changes nothing and step
            // 19 leaves a present.
            script->Change(change % 2 ? std::vector<DeviceInfo>{Device("a")} : std::vector<DeviceInfo>{});
        }
        done = true;
        // The churn thread uses `monitor` by reference, so it must have ended before the handle is
        // moved away below.
        churn.join();
        // Dropped while the monitor's thread may still be announcing.
        monitor->UnsubscribeAndWait(&recorder);
        MonitorPtr last = std::move(monitor);
        // The lambda takes over the last handle, so the final release happens on a thread that is
        // neither the test's nor the monitor's.
        std::thread dropper([held = std::move(last)]() mutable { held.reset(); });
        dropper.join();
        ASSERT_TRUE(WaitUntil([&] { return script->destroyed.load(); }));
    }
    EXPECT_TRUE(WaitUntil([] { return DeviceMonitor::RunningThreadCount() == 0; }));
}

}  // namespace
}  // namespace PluginTests

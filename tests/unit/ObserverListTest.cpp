// Tests of a monitor's observer list on one thread: subscription rules and
// notifications during which observers change the list.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ObserverDoubles.h"

namespace GrabixTest {
namespace {

// Observers named by one letter; '0' stands for a null pointer.
class ObserverSet {
public:
    // Every observer writes to the same log, so the log shows the order of calls across all of
    // them. An ObserverSet must stay where it was built, because the observers hold a reference to
    // its log.
    explicit ObserverSet(const std::string& names) {
        for (char name : names) observers[name] = std::make_unique<RecordingObserver>(std::string(1, name), log);
    }
    // An unknown letter makes at() throw std::out_of_range, so a typing error in a test table
    // stops the test instead of passing as a null observer.
    IDeviceMonitorObserver* operator[](char name) { return name == '0' ? nullptr : observers.at(name).get(); }
    // Returns the concrete type, which tests need in order to set `onCall`. Here '0' has no
    // special meaning and throws like any unknown letter.
    RecordingObserver& Get(char name) { return *observers.at(name); }

    // The names of `monitor`'s subscribers, in order.
    std::string Subscribers(const IDeviceMonitor& monitor) const {
        std::string names;
        for (IDeviceMonitorObserver* subscriber : monitor.GetSubscribers()) {
            // The downcast is valid only while all subscribers of the monitor are
            // RecordingObservers, as they are in this file.
            names += static_cast<RecordingObserver*>(subscriber)->name;
        }
        return names;
    }

    // Declared before `observers` so that it is built before, and destroyed after, the objects
    // that refer to it.
    std::string log;

private:
    std::map<char, std::unique_ptr<RecordingObserver>> observers;
};

// Each case replays its operations on a new monitor and compares the resulting order. For
// "+A+B+C-B+B" the list goes from ABC to AC and then to ACB, since an observer that returns gets
// no claim to its old place.
TEST(ObserverList, SubscriptionKeepsOneEntryPerObserverInSubscriptionOrder) {
    struct Case {
        const char* name;
        std::string operations;  // pairs: '+' or '-' and an observer letter
        std::string subscribers;
    };
    const Case cases[] = {
        {"null subscribe and unsubscribe change nothing", "+A+0-0", "A"},
        {"subscribing twice keeps one entry", "+A+B+A", "AB"},
        {"one unsubscribe removes an observer subscribed twice", "+A+A-A", ""},
        {"unsubscribing a stranger changes nothing", "+A-B", "A"},
        {"removal keeps the order of the rest", "+A+B+C-B", "AC"},
        {"subscribing again appends at the end", "+A+B+C-B+B", "ACB"},
        {"removing the first and the last", "+A+B+C-A-C", "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObserverSet set("ABC");
        auto monitor = MakeMonitor("M");
        // Takes two characters per step, the operation and then its observer; the bound i + 1
        // keeps the second read inside the string.
        for (std::size_t i = 0; i + 1 < c.operations.size(); i += 2) {
            if (c.operations[i] == '+') {
                monitor->Subscribe(set[c.operations[i + 1]]);
            } else {
                monitor->Unsubscribe(set[c.operations[i + 1]]);
            }
        }
        EXPECT_EQ(set.Subscribers(*monitor), c.subscribers);
        // IsSubscribed must agree with the list for every letter, including observers that were
        // never subscribed or have been removed.
        for (char name : std::string("ABC")) {
            EXPECT_EQ(monitor->IsSubscribed(set[name]), c.subscribers.find(name) != std::string::npos) << name;
        }
        EXPECT_FALSE(monitor->IsSubscribed(nullptr));
        EXPECT_TRUE(set.log.empty()) << "subscription called an observer";
    }
}

// A walk calls the observers that were subscribed when it started, except those removed before
// their turn; additions wait for the next walk. The second walk shows that the list left behind is
// in order.
TEST(ObserverList, ChangesDuringANotification) {
    // What an observer does on its first call: '+' subscribe, '-' unsubscribe,
    // 'w' unsubscribe and wait, each followed by the observer it acts on.
    struct Case {
        const char* name;
        std::map<char, std::string> onFirstCall;
        std::string firstWalk;
        std::string subscribersAfter;
        std::string secondWalk;
    };
    // In the case where B acts on four observers, A and B are called, C is removed before its
    // turn, and D and E join too late, giving "AB" and then "ADE". Removing and adding B again
    // counts as a new subscription, so the running walk skips it. An observer that waits for its
    // own removal must return rather than block on the call it is in.
    const Case cases[] = {
        {"nothing changes", {}, "ABC", "ABC", "ABC"},
        {"A unsubscribes itself", {{'A', "-A"}}, "ABC", "BC", "BC"},
        {"A unsubscribes B, not yet called", {{'A', "-B"}}, "AC", "AC", "AC"},
        {"B unsubscribes A, already called", {{'B', "-A"}}, "ABC", "BC", "BC"},
        {"C unsubscribes A and B, both called", {{'C', "-A-B"}}, "ABC", "C", "C"},
        {"A subscribes D", {{'A', "+D"}}, "ABC", "ABCD", "ABCD"},
        {"A subscribes B again", {{'A', "+B"}}, "ABC", "ABC", "ABC"},
        {"B unsubscribes itself and C, subscribes D and E", {{'B', "-B-C+D+E"}}, "AB", "ADE", "ADE"},
        {"every observer unsubscribes the next", {{'A', "-B"}, {'C', "-A"}}, "AC", "C", "C"},
        {"A unsubscribes B and subscribes it again", {{'A', "-B+B"}}, "AC", "ACB", "ACB"},
        {"A unsubscribes B and waits", {{'A', "wB"}}, "AC", "AC", "AC"},
        {"A unsubscribes itself and waits", {{'A', "wA"}}, "ABC", "BC", "BC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObserverSet set("ABCDE");
        auto monitor = MakeMonitor("M");
        bool firstWalk = true;
        for (const auto& [name, actions] : c.onFirstCall) {
            // `actions` is copied into the closure by name because it is a structured binding,
            // which C++17 does not allow a lambda to capture directly. `firstWalk` is captured by
            // reference so that clearing it later reaches every observer.
            set.Get(name).onCall = [&, actions = actions](IDeviceMonitor& m, const DeviceInfo&) {
                // During the second walk the observers only record, so the changes are not applied
                // twice.
                if (!firstWalk) return;
                for (std::size_t i = 0; i + 1 < actions.size(); i += 2) {
                    IDeviceMonitorObserver* target = set[actions[i + 1]];
                    if (actions[i] == '+') m.Subscribe(target);
                    if (actions[i] == '-') m.Unsubscribe(target);
                    if (actions[i] == 'w') m.UnsubscribeAndWait(target);
                }
            };
        }
        // D and E exist but start unsubscribed, so that a case can add them during the walk.
        for (char name : std::string("ABC")) monitor->Subscribe(set[name]);

        NotifyArrival(*monitor);
        // An observer logs its name before it runs its action, so one that removes itself still
        // appears. The device id is empty here, which leaves only letters in the log.
        EXPECT_EQ(set.log, c.firstWalk);
        EXPECT_EQ(set.Subscribers(*monitor), c.subscribersAfter);
        firstWalk = false;
        set.log.clear();
        NotifyArrival(*monitor);
        EXPECT_EQ(set.log, c.secondWalk);
    }
}

TEST(ObserverList, NotificationFromInsideANotificationOnTheSameThread) {
    ObserverSet set("ABC");
    auto monitor = MakeMonitor("M");
    // A raises a second notification while the first is at A; C joins first.
    set.Get('A').onCall = [&](IDeviceMonitor& m, const DeviceInfo& device) {
        // Reacting only to id "1" stops the recursion: the inner notification calls A as well,
        // with id "2".
        if (device.id == "1") {
            m.Subscribe(set['C']);
            NotifyArrival(m, "2");
        }
    };
    monitor->Subscribe(set['A']);
    monitor->Subscribe(set['B']);
    NotifyArrival(*monitor, "1");
    // The inner walk sees C; the outer one, which started without C, does not.
    EXPECT_EQ(set.log, "A1A2B2C2B1");
}

TEST(ObserverList, ObserverRemovedAndAddedAgainDuringAnInnerNotificationIsNotCalledByEitherWalk) {
    ObserverSet set("ABC");
    auto monitor = MakeMonitor("M");
    // A raises a second notification; called by it, A removes B and adds it
    // again. Both walks started with B and reach it after its removal, so
    // neither calls it; a later notification does.
    set.Get('A').onCall = [&](IDeviceMonitor& m, const DeviceInfo& device) {
        // The outer call to A makes the inner notification, whose call to A changes the list to
        // ACB. The inner walk then goes on to C, and the outer walk does the same after it, hence
        // "A1A2C2C1".
        if (device.id == "1") NotifyArrival(m, "2");
        if (device.id == "2") {
            m.Unsubscribe(set['B']);
            m.Subscribe(set['B']);
        }
    };
    for (char name : std::string("ABC")) monitor->Subscribe(set[name]);
    NotifyArrival(*monitor, "1");
    EXPECT_EQ(set.log, "A1A2C2C1");
    EXPECT_EQ(set.Subscribers(*monitor), "ACB");
    set.log.clear();
    // Id "3" matches neither branch of A's action, so this walk only records the new order.
    NotifyArrival(*monitor, "3");
    EXPECT_EQ(set.log, "A3C3B3");
}

TEST(ObserverList, ObserverExceptionEndsTheWalkAndPropagates) {
    ObserverSet set("ABC");
    auto monitor = MakeMonitor("M");
    bool throwOnce = true;
    set.Get('B').onCall = [&](IDeviceMonitor&, const DeviceInfo&) {
        // std::exchange returns the old value and stores false, so B throws on its first call
        // only. B has logged itself by then, which gives "AB", and C is never reached.
        if (std::exchange(throwOnce, false)) throw std::runtime_error("observer B failed");
    };
    for (char name : std::string("ABC")) monitor->Subscribe(set[name]);
    EXPECT_THROW(NotifyArrival(*monitor), std::runtime_error);
    EXPECT_EQ(set.log, "AB");
    // The exception must leave the subscriptions as they were, so the next notification calls all
    // three again.
    EXPECT_EQ(set.Subscribers(*monitor), "ABC");
    set.log.clear();
    NotifyArrival(*monitor);
    EXPECT_EQ(set.log, "ABC");
}

// The monitor is handed plain pointers while `set` owns the observers. The inner scope drops the
// monitor's handle first, and using both observers with a second monitor then shows that they
// survived.
TEST(ObserverList, DestroyingAMonitorLeavesItsObserversAlone) {
    ObserverSet set("AB");
    std::atomic<int> destroyed{0};
    {
        auto monitor = MakeMonitor("M", &destroyed);
        monitor->Subscribe(set['A']);
        monitor->Subscribe(set['B']);
    }
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_TRUE(set.log.empty());
    // Both observers are still alive and usable.
    auto other = MakeMonitor("N");
    other->Subscribe(set['A']);
    other->Subscribe(set['B']);
    NotifyArrival(*other);
    EXPECT_EQ(set.log, "AB");
}

}  // namespace
}  // namespace GrabixTest

// A thread-safe observer list that implements EventPublisher and notifies its
// observers safely while they change the list.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "Core/EventPublisher.h"
#include "Core/SyncExecutePolicy.h"
#include "foundation/Export.h"

namespace Vornet {
namespace Core {

// The observer list of a publisher. It stores plain pointers: it takes no
// ownership and never deletes an observer, which must stay alive while it is
// subscribed. The list cannot be copied.
//
// Threads: Subscribe, Unsubscribe and Notify may be called from any thread at
// any time, also from inside a notification (the mutexes are recursive).
//
// Notification (Notify) walks a snapshot of the list taken when it starts:
// - an observer that is unsubscribed during the walk, by itself, by another
//   observer or by another thread, and has not been called yet, is not called;
// - an observer subscribed during the walk is not called by that walk;
// - every observer subscribed for the whole walk is called exactly once, in
//   subscription order.
// Notifications of one list are serialised by `secondMutex`, which is held
// while observers run; `handlersMutex` (which Subscribe and Unsubscribe need) is
// never held while an observer runs, so observers may change the list and other
// threads are never blocked by a slow observer. An exception thrown by an
// observer ends the walk and propagates to the caller of Notify.
template <class Observer, class ExecutePolicy>
class GRABIX_TEMPLATE_VISIBLE EventHandlerList : public virtual EventPublisher<Observer> {
public:
    EventHandlerList() = default;
    EventHandlerList(const EventHandlerList&) = delete;
    EventHandlerList& operator=(const EventHandlerList&) = delete;

    // Appends `observer` unless it is null or already subscribed. Throws
    // std::bad_alloc (list unchanged) or std::system_error from the lock.
    void Subscribe(Observer* observer) override {
        if (!observer) return;
        std::lock_guard<std::recursive_mutex> lock(handlersMutex);
        if (std::find(handlers.begin(), handlers.end(), observer) == handlers.end()) {
            handlers.push_back(observer);
        }
    }

    // Removes the first entry equal to `observer`, keeping the order of the
    // others. Throws only std::system_error from the lock.
    void Unsubscribe(Observer* observer) override {
        if (!observer) return;
        std::lock_guard<std::recursive_mutex> lock(handlersMutex);
        auto found = std::find(handlers.begin(), handlers.end(), observer);
        if (found != handlers.end()) {
            handlers.erase(found);
            removals.fetch_add(1, std::memory_order_release);
        }
    }

    // Unsubscribes `observer`, then waits until no notification of this list is
    // running on another thread, so that the observer can be destroyed at once.
    // Called from inside a notification of this list it does not wait for that
    // notification (the observer is not called again by it). Must not be called
    // while holding a lock that an observer takes.
    void UnsubscribeAndWait(Observer* observer) {
        Unsubscribe(observer);
        std::lock_guard<std::recursive_mutex> waitForNotifications(secondMutex);
    }

    // Calls `call(observer)` for every subscribed observer under the execute
    // policy, as described above. Throws std::bad_alloc before any observer is
    // called when the snapshot cannot be made.
    template <class Call>
    void Notify(Call&& call) {
        std::lock_guard<std::recursive_mutex> notifying(secondMutex);
        std::vector<Observer*> snapshot;
        std::size_t removalsSeen;
        {
            std::lock_guard<std::recursive_mutex> lock(handlersMutex);
            snapshot = handlers;
            removalsSeen = removals.load(std::memory_order_relaxed);
        }
        for (Observer* observer : snapshot) {
            if (removals.load(std::memory_order_acquire) != removalsSeen && !IsSubscribed(observer)) {
                continue;
            }
            policy.Execute([&call, observer] { call(*observer); });
        }
    }

    // True when `observer` is subscribed now. Any thread.
    bool IsSubscribed(Observer* observer) const {
        std::lock_guard<std::recursive_mutex> lock(handlersMutex);
        return std::find(handlers.begin(), handlers.end(), observer) != handlers.end();
    }

    // A copy of the subscribed observers, in subscription order. Any thread.
    std::vector<Observer*> GetSubscribers() const {
        std::lock_guard<std::recursive_mutex> lock(handlersMutex);
        return handlers;
    }

    ~EventHandlerList() override = default;

private:
    // Guarded by handlersMutex.
    std::vector<Observer*> handlers;
    mutable std::recursive_mutex handlersMutex;
    // Held for the whole of each notification.
    std::recursive_mutex secondMutex;
    ExecutePolicy policy;
    // Counts removals from `handlers`, so that a notification checks membership
    // only after the list lost an entry. Written under handlersMutex.
    std::atomic<std::size_t> removals{0};
};

}  // namespace Core
}  // namespace Vornet

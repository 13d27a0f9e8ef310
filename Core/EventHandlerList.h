// A thread-safe observer list that implements EventPublisher and notifies its
// observers safely while they change the list.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "Core/EventPublisher.h"
#include "Core/SyncExecutePolicy.h"
#include "foundation/Export.h"
#include "foundation/Mutex.h"
#include "foundation/ThreadAnnotations.h"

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
        RecursiveMutexLock lock(handlersMutex);
        if (std::find(handlers.begin(), handlers.end(), observer) == handlers.end()) {
            handlers.push_back(observer);
            BumpChangesLocked();
        }
    }

    // Removes the first entry equal to `observer`, keeping the order of the
    // others. Throws only std::system_error from the lock.
    void Unsubscribe(Observer* observer) override {
        if (!observer) return;
        RecursiveMutexLock lock(handlersMutex);
        auto found = std::find(handlers.begin(), handlers.end(), observer);
        if (found != handlers.end()) {
            handlers.erase(found);
            BumpChangesLocked();
            // Sequentially consistent, as the walk's store of `walking` and its
            // load of `changes`: either the walk sees this change and copies
            // the list again, or this load sees the walk and clears the entry.
            // With weaker orders both sides could miss each other.
            if (walking.load(std::memory_order_seq_cst)) ClearFromWalksLocked(observer);
        }
    }

    // Unsubscribes `observer`, then waits until no notification of this list is
    // running on another thread, so that the observer can be destroyed at once.
    // Called from inside a notification of this list it does not wait for that
    // notification (the observer is not called again by it). Must not be called
    // while holding a lock that an observer takes.
    void UnsubscribeAndWait(Observer* observer) {
        Unsubscribe(observer);
        RecursiveMutexLock waitForNotifications(secondMutex);
    }

    // Calls `call(observer)` for every subscribed observer under the execute
    // policy, as described above. Throws std::bad_alloc before any observer is
    // called when the snapshot cannot be made.
    template <class Call>
    void Notify(Call&& call) {
        RecursiveMutexLock notifying(secondMutex);
        if (notifyDepth > 0) {
            NotifyNestedLocked(call);
            return;
        }
        // The outermost walk. While it runs, Unsubscribe clears the observers it
        // removes from the walk list, so the walk needs no check of its own.
        // Runs before `notifying` is released. The analysis does not see that
        // `list` is `*this`, so it is told nothing about secondMutex here.
        struct WalkReset {
            EventHandlerList& list;
            ~WalkReset() GRABIX_NO_THREAD_SAFETY_ANALYSIS {
                list.walking.store(false, std::memory_order_relaxed);
                --list.notifyDepth;
            }
        } walkReset{*this};
        ++notifyDepth;
        // The hand-over with Unsubscribe (see there): the store and the load
        // are sequentially consistent, so that they cannot be reordered.
        walking.store(true, std::memory_order_seq_cst);
        // The walk list of the previous notification is used again while the
        // list has not changed since: no lock on handlersMutex, no copy.
        if (changes.load(std::memory_order_seq_cst) != walkChanges) RefreshWalkLocked();
        const std::atomic<Observer*>* const end = walkEntries.get() + walkSize;
        for (const std::atomic<Observer*>* entry = walkEntries.get(); entry != end; ++entry) {
            Observer* const observer = entry->load(std::memory_order_relaxed);
            if (!observer) continue;
            policy.Execute([&call, observer] { call(*observer); });
        }
    }

    // True when `observer` is subscribed now. Any thread.
    bool IsSubscribed(Observer* observer) const {
        RecursiveMutexLock lock(handlersMutex);
        return std::find(handlers.begin(), handlers.end(), observer) != handlers.end();
    }

    // A copy of the subscribed observers, in subscription order. Any thread.
    std::vector<Observer*> GetSubscribers() const {
        RecursiveMutexLock lock(handlersMutex);
        return handlers;
    }

    ~EventHandlerList() override = default;

private:
    // The walk list of a notification raised from inside one of this list's
    // observers, on the thread that runs the outer walk. Unsubscribe clears the
    // observers it removes from it, as from the outer walk list.
    struct NestedWalk {
        std::unique_ptr<std::atomic<Observer*>[]> entries;
        std::size_t size = 0;
    };

    // A notification from inside one of this list's observers: the outer walk
    // keeps its list, this one walks a copy of its own, registered so that
    // removals reach it. Expects secondMutex to be held.
    template <class Call>
    void NotifyNestedLocked(Call& call) GRABIX_REQUIRES(secondMutex) {
        NestedWalk walk;
        {
            RecursiveMutexLock lock(handlersMutex);
            walk.entries.reset(new std::atomic<Observer*>[handlers.size()]);
            walk.size = handlers.size();
            for (std::size_t i = 0; i < walk.size; ++i) {
                walk.entries[i].store(handlers[i], std::memory_order_relaxed);
            }
            nestedWalks.push_back(&walk);
        }
        ++notifyDepth;
        // Runs with secondMutex held (the caller's), unseen by the analysis
        // through `list`, as in Notify.
        struct WalkReset {
            EventHandlerList& list;
            NestedWalk* walk;
            ~WalkReset() GRABIX_NO_THREAD_SAFETY_ANALYSIS {
                --list.notifyDepth;
                RecursiveMutexLock lock(list.handlersMutex);
                list.nestedWalks.erase(std::find(list.nestedWalks.begin(), list.nestedWalks.end(), walk));
            }
        } walkReset{*this, &walk};
        for (std::size_t i = 0; i < walk.size; ++i) {
            Observer* const observer = walk.entries[i].load(std::memory_order_relaxed);
            if (!observer) continue;
            policy.Execute([&call, observer] { call(*observer); });
        }
    }

    // Copies `handlers` into the walk list. Expects secondMutex to be held;
    // takes handlersMutex. Throws std::bad_alloc with the walk list unchanged.
    void RefreshWalkLocked() GRABIX_REQUIRES(secondMutex) {
        RecursiveMutexLock lock(handlersMutex);
        if (handlers.size() > walkCapacity) {
            std::unique_ptr<std::atomic<Observer*>[]> grown(new std::atomic<Observer*>[handlers.size()]);
            walkEntries = std::move(grown);
            walkCapacity = handlers.size();
        }
        for (std::size_t i = 0; i < handlers.size(); ++i) {
            walkEntries[i].store(handlers[i], std::memory_order_relaxed);
        }
        walkSize = handlers.size();
        walkChanges = changes.load(std::memory_order_relaxed);
    }

    // Clears `observer` from the walk lists of the running notifications, the
    // outer one and those nested in it, so that it is not called once removed.
    // Expects handlersMutex to be held.
    void ClearFromWalksLocked(Observer* observer) GRABIX_REQUIRES(handlersMutex) {
        ClearFromEntries(walkEntries.get(), walkSize, observer);
        for (NestedWalk* nested : nestedWalks) ClearFromEntries(nested->entries.get(), nested->size, observer);
    }

    static void ClearFromEntries(std::atomic<Observer*>* entries, std::size_t size, Observer* observer) {
        for (std::size_t i = 0; i < size; ++i) {
            if (entries[i].load(std::memory_order_relaxed) == observer) {
                entries[i].store(nullptr, std::memory_order_relaxed);
                return;
            }
        }
    }

    // Only code holding handlersMutex writes `changes`: a plain store is
    // enough, readers without the lock load it atomically. Sequentially
    // consistent for the hand-over with a starting walk (see Unsubscribe).
    void BumpChangesLocked() GRABIX_REQUIRES(handlersMutex) {
        changes.store(changes.load(std::memory_order_relaxed) + 1, std::memory_order_seq_cst);
    }

    // Guarded by handlersMutex.
    std::vector<Observer*> handlers GRABIX_GUARDED_BY(handlersMutex);
    mutable RecursiveMutex handlersMutex;
    // Held for the whole of each notification.
    RecursiveMutex secondMutex;
    ExecutePolicy policy;
    // Counts every change of `handlers`. Written under handlersMutex.
    std::atomic<std::size_t> changes{0};
    // True while the outermost notification walks. Beside `changes`: both are
    // read by every Unsubscribe.
    std::atomic<bool> walking{false};
    // The walk list of the outermost notification: a copy of `handlers` taken
    // when `changes` was `walkChanges`. Its storage, size and `walkChanges`
    // change under both mutexes (only the notifying thread changes them); its
    // entries are cleared by Unsubscribe under handlersMutex while `walking`.
    std::unique_ptr<std::atomic<Observer*>[]> walkEntries;
    std::size_t walkCapacity = 0;
    std::size_t walkSize = 0;
    std::size_t walkChanges = 0;
    // How deep notifications are nested on the thread that holds secondMutex.
    // Guarded by secondMutex.
    int notifyDepth GRABIX_GUARDED_BY(secondMutex) = 0;
    // The walk lists of the nested notifications now running, innermost last.
    // Guarded by handlersMutex.
    std::vector<NestedWalk*> nestedWalks GRABIX_GUARDED_BY(handlersMutex);
};

}  // namespace Core
}  // namespace Vornet

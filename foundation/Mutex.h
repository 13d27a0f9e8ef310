// Mutexes and scoped locks that the thread-safety analysis understands: the
// standard ones with lock annotations (foundation/ThreadAnnotations.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/ThreadAnnotations.h"

namespace Vornet {

class MutexLock;
class RecursiveMutexLock;

// A std::mutex the analysis knows as a lock: data and functions name it in
// GRABIX_GUARDED_BY and GRABIX_REQUIRES. Same size and alignment as std::mutex.
// Take it with MutexLock. Not recursive. Any thread; Lock throws
// std::system_error as std::mutex::lock does.
class GRABIX_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() GRABIX_ACQUIRE() { mutex.lock(); }
    void Unlock() GRABIX_RELEASE() { mutex.unlock(); }
    bool TryLock() GRABIX_TRY_ACQUIRE(true) { return mutex.try_lock(); }

private:
    friend class MutexLock;
    std::mutex mutex;
};

// A std::recursive_mutex the analysis knows as a lock. The analysis itself
// does not follow re-entry: a function that takes the lock is analysed as if
// its callers did not hold it, so never mark such a function GRABIX_EXCLUDES.
// Same size and alignment as std::recursive_mutex. Take it with
// RecursiveMutexLock. Any thread.
class GRABIX_CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock() GRABIX_ACQUIRE() { mutex.lock(); }
    void Unlock() GRABIX_RELEASE() { mutex.unlock(); }

private:
    friend class RecursiveMutexLock;
    std::recursive_mutex mutex;
};

static_assert(sizeof(Mutex) == sizeof(std::mutex) && alignof(Mutex) == alignof(std::mutex),
              "Mutex is laid out as std::mutex");
static_assert(sizeof(RecursiveMutex) == sizeof(std::recursive_mutex) &&
                  alignof(RecursiveMutex) == alignof(std::recursive_mutex),
              "RecursiveMutex is laid out as std::recursive_mutex");

// Holds a Mutex from construction to destruction, as std::unique_lock: it may
// be released and taken again in between, and waits on condition variables.
// Throws std::system_error from the lock. Used by one thread only.
class GRABIX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) GRABIX_ACQUIRE(mutex) : lock(mutex.mutex) {}
    ~MutexLock() GRABIX_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Releases the mutex early; Lock takes it again.
    void Unlock() GRABIX_RELEASE() { lock.unlock(); }
    void Lock() GRABIX_ACQUIRE() { lock.lock(); }

    // Waits for `condition` to be notified (or to wake spuriously), the mutex
    // released meanwhile and held again on return. Callers loop over their
    // own test of the guarded data, which the analysis then checks.
    void Wait(std::condition_variable& condition) { condition.wait(lock); }

    // As Wait, but gives up at `deadline`: false when it was reached.
    template <class Clock, class Duration>
    bool WaitUntil(std::condition_variable& condition, const std::chrono::time_point<Clock, Duration>& deadline) {
        return condition.wait_until(lock, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock;
};

// Holds a RecursiveMutex from construction to destruction, as std::lock_guard.
// Throws std::system_error from the lock. Used by one thread only.
class GRABIX_SCOPED_CAPABILITY RecursiveMutexLock {
public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) GRABIX_ACQUIRE(mutex) : lock(mutex.mutex) {}
    ~RecursiveMutexLock() GRABIX_RELEASE() {}
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> lock;
};

}  // namespace Vornet

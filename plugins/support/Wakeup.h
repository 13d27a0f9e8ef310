// A wake-up signal that one thread raises and another waits on, together with
// one platform watch (an eventfd and poll on Linux, an event HANDLE and
// MsgWaitForMultipleObjectsEx on Windows).
#pragma once

#include <cstdint>
#include <string>

#if defined(_WIN32)
namespace Vornet {
namespace Grabix {
namespace Plugins {
// What a wait watches on Windows: the HANDLE of an event, a waitable timer
// or another waitable object; null watches nothing.
struct Watch {
    void* handle = nullptr;
};
// The events a Windows wait reports for a watch (WaitResult::watchEvents).
constexpr short kWatchSignalled = 1;
// Messages for the waiting thread arrived and were dispatched to its windows.
constexpr short kMessagesDispatched = 2;
}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
#else
#include <poll.h>
namespace Vornet {
namespace Grabix {
namespace Plugins {
// What a wait watches on Linux: a descriptor and its poll events; a negative
// descriptor watches nothing.
using Watch = pollfd;
}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet
#endif

namespace Vornet {
namespace Grabix {
namespace Plugins {

// A flag that stays raised from Signal until Clear. Signal and Clear may run
// on any thread; the object must outlive every wait on it.
class Wakeup {
public:
    // Throws std::system_error when the system gives no eventfd or event.
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Raises the flag. Never fails (a flag raised already stays raised).
    void Signal() const noexcept;
    // Lowers the flag. Never fails.
    void Clear() const noexcept;
    // The watch that is ready while the flag is raised: the eventfd with
    // POLLIN on Linux, the manual-reset event on Windows.
    Watch GetWatch() const noexcept;
    // The eventfd (Linux) or the event HANDLE's value (Windows).
    std::intptr_t GetNative() const noexcept { return handle; }

private:
    std::intptr_t handle;
};

// What WaitForWakeupOrWatch saw.
struct WaitResult {
    // The wake-up's flag is raised (it is left raised: Clear it).
    bool woken = false;
    // The watch's events: poll's revents on Linux; kWatchSignalled and
    // kMessagesDispatched on Windows. 0 when the watch did not fire.
    short watchEvents = 0;
};

// Waits without a time limit until `wakeup` is raised or `watch` is ready.
// On Windows messages for the calling thread also end the wait: they are
// dispatched to its windows first (the thread's message-only windows work
// only so). A watch the system calls invalid (POLLNVAL) is turned off in
// `watch`, after one report. An interrupted wait returns true with nothing
// seen. Returns false with `error` set to what failed when the wait itself
// fails. Any thread; one wait per watch at a time.
bool WaitForWakeupOrWatch(const Wakeup& wakeup, Watch& watch, WaitResult& result, std::string& error);

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

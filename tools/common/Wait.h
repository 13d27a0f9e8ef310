// A flag that any thread raises for the main thread's wait, and that wait:
// an eventfd and poll on Linux, a manual-reset event and
// WaitForMultipleObjects on Windows.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "tools/common/Output.h"

namespace Vornet::Grabix::Tools {

// Stays raised from Raise until Lower. Raise and Lower from any thread; the
// object must outlive every wait on it. Not copyable.
class WakeEvent {
public:
    // Throws std::system_error when the system gives no eventfd or event.
    WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    ~WakeEvent();

    // Never fail: a raised flag stays raised, a lowered one lowered.
    void Raise() const noexcept;
    void Lower() const noexcept;
    // True while raised. Never blocks.
    bool IsRaised() const noexcept;
    // The eventfd (readable while raised) on Linux, the event HANDLE's value on
    // Windows.
    std::intptr_t Native() const noexcept { return handle; }

private:
    std::intptr_t handle;
};

// Waits until one of `events` is raised, `timeoutMs` passed (negative: no
// limit) or, when `out` is given, its reader went away (found on Linux only:
// a Windows pipe does not tell; the next write fails there). Returns early
// after a signal on Linux. Throws std::system_error when the wait itself
// fails. Any thread.
void WaitForEvents(std::initializer_list<const WakeEvent*> events, const OutputStream* out, int timeoutMs);

}  // namespace Vornet::Grabix::Tools

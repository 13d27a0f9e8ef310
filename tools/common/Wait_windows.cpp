// WakeEvent over a manual-reset event; WaitForEvents over WaitForMultipleObjects.
#include <windows.h>

#include <system_error>
#include <vector>

#include "tools/common/Wait.h"

namespace Vornet::Grabix::Tools {

// Keeps the flag in a manual-reset event that starts unsignalled. It therefore releases every
// waiter and stays set until Lower; an auto-reset event would be cleared by the zero-time wait in
// IsRaised. WaitForEvents waits on the same handles and leaves their state as it is.
WakeEvent::WakeEvent() : handle(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (handle == 0) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW for a wake-up");
    }
}

WakeEvent::~WakeEvent() { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

void WakeEvent::Raise() const noexcept { SetEvent(reinterpret_cast<HANDLE>(handle)); }

void WakeEvent::Lower() const noexcept { ResetEvent(reinterpret_cast<HANDLE>(handle)); }

bool WakeEvent::IsRaised() const noexcept {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
}

void WaitForEvents(std::initializer_list<const WakeEvent*> events, const OutputStream* /*out*/, int timeoutMs) {
    std::vector<HANDLE> handles;
    for (const WakeEvent* event : events) handles.push_back(reinterpret_cast<HANDLE>(event->Native()));
    // A negative limit becomes INFINITE; 0 stays 0 and only looks.
    const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
    // FALSE means that one signalled handle is enough. The call takes 1 to MAXIMUM_WAIT_OBJECTS
    // (64) handles, so an empty list fails and throws.
    if (WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeout) == WAIT_FAILED) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "WaitForMultipleObjects for a wake-up");
    }
}

}  // namespace Vornet::Grabix::Tools

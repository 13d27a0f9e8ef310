// The wake-up signal on Windows: a manual-reset event, waited on with
// MsgWaitForMultipleObjectsEx so that the waiting thread's windows get their
// messages.
#include "support/Wakeup.h"

#include <windows.h>

#include <system_error>

#include "support/WindowsText.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

Wakeup::Wakeup() : handle(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (!handle) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
    }
}

Wakeup::~Wakeup() { CloseHandle(AsHandle(handle)); }

void Wakeup::Signal() const noexcept { SetEvent(AsHandle(handle)); }

void Wakeup::Clear() const noexcept { ResetEvent(AsHandle(handle)); }

Watch Wakeup::GetWatch() const noexcept { return Watch{AsHandle(handle)}; }

bool WaitForWakeupOrWatch(const Wakeup& wakeup, Watch& watch, WaitResult& result, std::string& error) {
    result = WaitResult();
    HANDLE handles[2] = {AsHandle(wakeup.GetNative()), static_cast<HANDLE>(watch.handle)};
    const DWORD count = watch.handle ? 2 : 1;
    const DWORD outcome = MsgWaitForMultipleObjectsEx(count, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (outcome == WAIT_FAILED) {
        error = "MsgWaitForMultipleObjectsEx: " + DescribeWindowsError(GetLastError());
        return false;
    }
    if (outcome == WAIT_OBJECT_0 + count) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        result.watchEvents |= kMessagesDispatched;
    } else if (outcome == WAIT_OBJECT_0 + 1) {
        result.watchEvents |= kWatchSignalled;
    }
    // A wait ended by one object may leave the other ready: look again.
    result.woken = WaitForSingleObject(handles[0], 0) == WAIT_OBJECT_0;
    if (count == 2 && !(result.watchEvents & kWatchSignalled) && WaitForSingleObject(handles[1], 0) == WAIT_OBJECT_0) {
        result.watchEvents |= kWatchSignalled;
    }
    return true;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

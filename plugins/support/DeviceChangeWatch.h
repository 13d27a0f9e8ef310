// What tells a Windows device source that its devices may have changed: a
// slow poll timer and WM_DEVICECHANGE on a message-only window of the
// monitor's thread. Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "support/Wakeup.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The poll interval from the environment variable `variable` (milliseconds,
// at least 50); `fallback` when it is unset, or when it is invalid, which is
// logged at WARNING naming `monitorName`. Any thread.
std::chrono::milliseconds PollIntervalFromEnvironment(const char* variable, std::chrono::milliseconds fallback,
                                                      const std::string& monitorName);

// Owned by a DeviceSource, which forwards its thread hooks, GetWatch and
// ConsumeChanges to it. The window registers for the device interface
// notifications of `interfaces` (message-only windows get no broadcasts), and
// also counts volume broadcasts it may be sent. Without a window (it cannot be
// made, or the system sends no notifications) the poll alone finds changes.
class DeviceChangeWatch {
public:
    // Makes the timer. Throws CaptureException naming `monitorName` when it
    // cannot. Any thread.
    DeviceChangeWatch(std::string monitorName, std::vector<GUID> interfaces, std::chrono::milliseconds pollInterval);
    ~DeviceChangeWatch();
    DeviceChangeWatch(const DeviceChangeWatch&) = delete;
    DeviceChangeWatch& operator=(const DeviceChangeWatch&) = delete;

    // On the monitor's thread: start the timer and make the window and its
    // registrations; failures are logged and leave the poll (or nothing but
    // explicit refreshes, without a timer). OnThreadEnd undoes it all.
    void OnThreadStart();
    void OnThreadEnd();

    // The timer.
    Watch GetWatch() const { return Watch{timer}; }
    // True when the timer fired or a device notification came in.
    bool ConsumeChanges(short revents);

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void MakeWindow();

    const std::string monitorName;
    const std::vector<GUID> interfaces;
    const std::chrono::milliseconds pollInterval;
    HANDLE timer = nullptr;
    // The monitor's thread only (OnThreadStart to OnThreadEnd).
    HWND window = nullptr;
    std::vector<HDEVNOTIFY> notifications;
    // Set by the window procedure (on the monitor's thread, while its wait
    // dispatches messages), taken by ConsumeChanges.
    std::atomic<bool> announced{false};
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

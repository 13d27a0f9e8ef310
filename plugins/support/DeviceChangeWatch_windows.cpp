// What tells a Windows device source that its devices may have changed: a
// slow poll timer and WM_DEVICECHANGE on a message-only window of the
// monitor's thread.
#include "support/DeviceChangeWatch.h"

#include <dbt.h>

#include <cstdlib>

#include <glog/logging.h>

#include "support/CaptureError.h"
#include "support/WindowsText.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Turns two Windows signals into one yes-or-no answer for a device source: a periodic waitable
// timer and device messages sent to a hidden window. The timer handle lives as long as the object,
// while the timer's run, the window and its registrations last from OnThreadStart to OnThreadEnd.
// The window procedure only sets a flag, and ConsumeChanges merges that flag with the timer's
// signal. Failures after construction are logged and leave whichever signal still works.
std::chrono::milliseconds PollIntervalFromEnvironment(const char* variable, std::chrono::milliseconds fallback,
                                                      const std::string& monitorName) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "250ms" stops at the "m" and "49" is too small, so both
    // give the fallback, while "50" is accepted.
    if (*end != '\0' || value < 50) {
        LOG(WARNING) << monitorName << " device monitor: " << variable << "=" << text
                     << " is not a number of milliseconds of at least 50; polling every " << fallback.count() << " ms";
        return fallback;
    }
    return std::chrono::milliseconds(value);
}

DeviceChangeWatch::DeviceChangeWatch(std::string monitorName, std::vector<GUID> interfaces,
                                     std::chrono::milliseconds pollInterval)
    : monitorName(std::move(monitorName)), interfaces(std::move(interfaces)), pollInterval(pollInterval) {
    // An auto-reset timer: each period wakes the monitor's thread once.
    timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer) {
        // The parameter of the same name has been moved from by now, so the message has to read
        // the member through `this`.
        RaiseCaptureError(this->monitorName + " device monitor: cannot make its poll timer (CreateWaitableTimerW: " +
                          DescribeWindowsError(GetLastError()) + ")");
    }
}

// The handle is non-null here, because a constructor that throws never leads to this destructor.
DeviceChangeWatch::~DeviceChangeWatch() { CloseHandle(timer); }

void DeviceChangeWatch::OnThreadStart() {
    LARGE_INTEGER due;
    // A negative due time counts from now, so the first firing comes one full interval after the
    // start: 50 ms becomes -500000. The period passed below is in plain milliseconds.
    due.QuadPart = -static_cast<LONGLONG>(pollInterval.count()) * 10000;  // relative, in 100 ns
    if (!SetWaitableTimer(timer, &due, static_cast<LONG>(pollInterval.count()), nullptr, nullptr, FALSE)) {
        LOG(ERROR) << monitorName
                   << " device monitor: cannot start its poll timer, devices are looked at only when "
                      "Windows announces a change (SetWaitableTimer: "
                   << DescribeWindowsError(GetLastError()) << ")";
    }
    MakeWindow();
}

void DeviceChangeWatch::OnThreadEnd() {
    CancelWaitableTimer(timer);
    // Registrations go before the window they deliver to. Clearing the list and the handle leaves
    // nothing stale for a later call.
    for (HDEVNOTIFY notification : notifications) UnregisterDeviceNotification(notification);
    notifications.clear();
    // Windows lets only the thread that created a window destroy it, so this must run on the
    // thread that ran OnThreadStart.
    if (window) DestroyWindow(window);
    window = nullptr;
}

bool DeviceChangeWatch::ConsumeChanges(short revents) {
    bool changed = (revents & kWatchSignalled) != 0;
    // The exchange reads and resets the flag in one step, so several notifications since the last
    // call yield a single true. Without dispatched messages the flag is not touched and stays set
    // for a later call.
    if ((revents & kMessagesDispatched) && announced.exchange(false)) changed = true;
    return changed;
}

LRESULT CALLBACK DeviceChangeWatch::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Other device events, such as a removal query, fall through to the default handling.
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        if (header &&
            (header->dbch_devicetype == DBT_DEVTYP_VOLUME || header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)) {
            // Null until MakeWindow stores the pointer; messages sent during CreateWindowExW
            // arrive before that.
            auto* watch = reinterpret_cast<DeviceChangeWatch*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (watch) watch->announced.store(true);
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void DeviceChangeWatch::MakeWindow() {
    // The class belongs to the module that holds this code (each plug-in has its own copy).
    HINSTANCE module = nullptr;
    // The procedure's address selects the module. The reference count stays unchanged, so no
    // FreeLibrary is owed.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&DeviceChangeWatch::WindowProcedure), &module);
    static const wchar_t kClassName[] = L"GrabixDeviceChangeWatch";
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &DeviceChangeWatch::WindowProcedure;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kClassName;
    // A second monitor finds the class registered already.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        LOG(WARNING) << monitorName
                     << " device monitor: cannot register its window class, changes are found by the poll only "
                        "(RegisterClassExW: "
                     << DescribeWindowsError(GetLastError()) << ")";
        return;
    }
    window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (!window) {
        LOG(WARNING) << monitorName
                     << " device monitor: cannot make its message window, changes are found by the poll only "
                        "(CreateWindowExW: "
                     << DescribeWindowsError(GetLastError()) << ")";
        return;
    }
    // Stored before registering, so that the first notification already finds its object.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    for (const GUID& interfaceClass : interfaces) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = interfaceClass;
        // Each interface class is registered separately, so one failure does not stop the rest.
        // Successful handles are kept for OnThreadEnd to release.
        HDEVNOTIFY notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (notification) {
            notifications.push_back(notification);
        } else {
            LOG(INFO) << monitorName
                      << " device monitor: no device interface notifications for its window, relying on the poll "
                         "(RegisterDeviceNotificationW: "
                      << DescribeWindowsError(GetLastError()) << ")";
        }
    }
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

// The "AVCHD" monitor's source on Windows: drive letters whose volume holds an
// AVCHD structure, followed through WM_DEVICECHANGE on a message-only window
// of the monitor's thread and a slow poll.
#include "camcorder/AvchdVolumes.h"

#include <windows.h>

#include <dbt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <glog/logging.h>

#include "support/CaptureError.h"
#include "support/SkipLog.h"
#include "support/WindowsText.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

namespace {

// How often the drives are looked at when no message says they changed:
// GRABIX_AVCHD_POLL_MS (milliseconds, at least 50) overrides it.
constexpr std::chrono::milliseconds kDefaultPollInterval{3000};

// The volume device interface class (GUID_DEVINTERFACE_VOLUME of ntddstor.h).
const GUID kVolumeInterface = {0x53f5630d, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

std::chrono::milliseconds PollIntervalFromEnvironment() {
    const char* text = std::getenv("GRABIX_AVCHD_POLL_MS");
    if (!text || !*text) return kDefaultPollInterval;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 50) {
        LOG(WARNING) << "AVCHD device monitor: GRABIX_AVCHD_POLL_MS=" << text
                     << " is not a number of milliseconds of at least 50; polling every "
                     << kDefaultPollInterval.count() << " ms";
        return kDefaultPollInterval;
    }
    return std::chrono::milliseconds(value);
}

bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "1A2B-3C4D", the form Windows shows a volume serial number in (and the
// form of a FAT volume's UUID on Linux).
std::string FormatSerial(DWORD serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%04lX-%04lX", static_cast<unsigned long>(serial >> 16),
                  static_cast<unsigned long>(serial & 0xffff));
    return text;
}

// What one look at a volume found; kept while the drive shows the same volume.
struct VolumeLook {
    DWORD serial = 0;
    std::string label;
    std::string fileSystem;
    bool spaceKnown = false;
    std::uint64_t capacity = 0;
    std::uint64_t free = 0;
};

class AvchdDriveSource final : public DeviceSource {
public:
    explicit AvchdDriveSource(std::chrono::milliseconds pollInterval) : pollInterval(pollInterval) {
        // An auto-reset timer: each period wakes the monitor's thread once.
        timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
        if (!timer) {
            RaiseCaptureError("AVCHD device monitor: cannot make its poll timer (CreateWaitableTimerW: " +
                              DescribeWindowsError(GetLastError()) + ")");
        }
    }

    ~AvchdDriveSource() override { CloseHandle(timer); }

    void OnThreadStart() override {
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(pollInterval.count()) * 10000;  // relative, in 100 ns
        if (!SetWaitableTimer(timer, &due, static_cast<LONG>(pollInterval.count()), nullptr, nullptr, FALSE)) {
            LOG(ERROR) << "AVCHD device monitor: cannot start its poll timer, drives are looked at only when "
                          "Windows announces a change (SetWaitableTimer: "
                       << DescribeWindowsError(GetLastError()) << ")";
        }
        MakeWindow();
    }

    void OnThreadEnd() override {
        CancelWaitableTimer(timer);
        if (notification) UnregisterDeviceNotification(notification);
        notification = nullptr;
        if (window) DestroyWindow(window);
        window = nullptr;
    }

    Watch GetWatch() const override { return Watch{timer}; }

    bool ConsumeChanges(short revents) override {
        bool changed = (revents & kWatchSignalled) != 0;
        if ((revents & kMessagesDispatched) && announced.exchange(false)) changed = true;
        return changed;
    }

    std::vector<DeviceInfo> Enumerate(bool /*refresh*/) override {
        // No "insert a disk" dialog for an empty drive.
        DWORD previousMode = 0;
        SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
        std::vector<DeviceInfo> devices;
        try {
            devices = EnumerateDrives();
        } catch (...) {
            SetThreadErrorMode(previousMode, nullptr);
            throw;
        }
        SetThreadErrorMode(previousMode, nullptr);
        return devices;
    }

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
            if (header && (header->dbch_devicetype == DBT_DEVTYP_VOLUME ||
                           header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)) {
                auto* source = reinterpret_cast<AvchdDriveSource*>(GetWindowLongPtrW(window, GWLP_USERDATA));
                if (source) source->announced.store(true);
            }
            return TRUE;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    // The message-only window that receives WM_DEVICECHANGE, owned by the
    // calling (the monitor's) thread. Without it the poll still finds changes.
    void MakeWindow() {
        HINSTANCE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&AvchdDriveSource::WindowProcedure), &module);
        static const wchar_t kClassName[] = L"GrabixAvchdVolumeMonitor";
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &AvchdDriveSource::WindowProcedure;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kClassName;
        // A second monitor finds the class registered already.
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            LOG(WARNING) << "AVCHD device monitor: cannot register its window class, changes are found by the "
                            "poll only (RegisterClassExW: "
                         << DescribeWindowsError(GetLastError()) << ")";
            return;
        }
        window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
        if (!window) {
            LOG(WARNING) << "AVCHD device monitor: cannot make its message window, changes are found by the "
                            "poll only (CreateWindowExW: "
                         << DescribeWindowsError(GetLastError()) << ")";
            return;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Volume broadcasts reach top-level windows only; a message-only
        // window asks for the volume interface's notifications.
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kVolumeInterface;
        notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (!notification) {
            LOG(INFO) << "AVCHD device monitor: no volume notifications for its window, relying on the poll "
                         "(RegisterDeviceNotificationW: "
                      << DescribeWindowsError(GetLastError()) << ")";
        }
    }

    std::vector<DeviceInfo> EnumerateDrives() {
        wchar_t buffer[512];
        const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(buffer)), buffer);
        if (length == 0 || length > std::size(buffer)) {
            RaiseCaptureError("AVCHD device monitor: cannot list the drive letters (GetLogicalDriveStringsW: " +
                              DescribeWindowsError(GetLastError()) + ")");
        }
        skipLog.Begin();
        std::vector<DeviceInfo> devices;
        std::set<std::string> ids;
        std::map<std::wstring, VolumeLook> seen;
        for (const wchar_t* root = buffer; *root; root += wcslen(root) + 1) {
            const std::wstring drive(root);
            const UINT type = GetDriveTypeW(root);
            // Network drives may hang a look; a drive letter without a root is gone.
            if (type == DRIVE_REMOTE || type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) continue;
            if (!IsDirectory(drive + L"PRIVATE\\AVCHD\\BDMV") && !IsDirectory(drive + L"AVCHD\\BDMV")) continue;
            const std::string driveName = ToUtf8(drive.substr(0, 2));

            wchar_t label[MAX_PATH + 1] = {};
            wchar_t fileSystem[MAX_PATH + 1] = {};
            DWORD serial = 0;
            if (!GetVolumeInformationW(root, label, MAX_PATH + 1, &serial, nullptr, nullptr, fileSystem,
                                       MAX_PATH + 1)) {
                skipLog.Skip(driveName, "GetVolumeInformationW: " + DescribeWindowsError(GetLastError()));
                continue;
            }
            VolumeLook look;
            const auto known = looks.find(drive);
            if (known != looks.end() && known->second.serial == serial && known->second.label == ToUtf8(label)) {
                look = known->second;
            } else {
                // Capacity and free space are those of the first look at the
                // volume, as on Linux: a device does not change as it fills.
                look.serial = serial;
                look.label = ToUtf8(label);
                look.fileSystem = ToUtf8(fileSystem);
                ULARGE_INTEGER available{}, total{};
                look.spaceKnown = GetDiskFreeSpaceExW(root, &available, &total, nullptr) != 0;
                look.capacity = total.QuadPart;
                look.free = available.QuadPart;
            }
            seen[drive] = look;

            DeviceInfo device;
            device.kind = DeviceKind::AVCHD;
            const std::string uuid = serial != 0 ? FormatSerial(serial) : std::string();
            device.id = !uuid.empty() ? uuid : !look.label.empty() ? look.label : driveName;
            if (!ids.insert(device.id).second) {
                // Two volumes with one serial number (a copied card): the
                // later one is named by its drive too.
                device.id += "@" + driveName;
                ids.insert(device.id);
            }
            device.name = !look.label.empty() ? look.label : driveName;
            device.path = ToUtf8(drive);
            if (!look.fileSystem.empty()) device.properties["file-system"] = look.fileSystem;
            if (!look.label.empty()) device.properties["label"] = look.label;
            if (!uuid.empty()) device.properties["uuid"] = uuid;
            if (look.spaceKnown) {
                device.properties["capacity-bytes"] = std::to_string(look.capacity);
                device.properties["free-bytes"] = std::to_string(look.free);
            }
            devices.push_back(std::move(device));
        }
        looks.swap(seen);
        skipLog.End();
        return devices;
    }

    const std::chrono::milliseconds pollInterval;
    HANDLE timer = nullptr;
    // The monitor's thread only (OnThreadStart to OnThreadEnd).
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
    // Set by the window procedure (on the monitor's thread, while the wait
    // dispatches messages), taken by ConsumeChanges.
    std::atomic<bool> announced{false};
    // Guarded by the monitor's enumeration lock.
    std::map<std::wstring, VolumeLook> looks;
    SkipLog skipLog{"AVCHD"};
};

}  // namespace

std::unique_ptr<DeviceSource> CreateAvchdVolumeSource() {
    return std::make_unique<AvchdDriveSource>(PollIntervalFromEnvironment());
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

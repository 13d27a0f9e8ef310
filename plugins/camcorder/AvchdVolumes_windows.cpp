// The "AVCHD" monitor's source on Windows: drive letters whose volume holds an
// AVCHD structure, followed through WM_DEVICECHANGE on a message-only window
// of the monitor's thread and a slow poll.
#include "camcorder/AvchdVolumes.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include <glog/logging.h>

#include "support/CaptureError.h"
#include "support/DeviceChangeWatch.h"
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
    // Volume broadcasts reach top-level windows only; the message-only
    // window asks for the volume interface's notifications.
    explicit AvchdDriveSource(std::chrono::milliseconds pollInterval)
        : changes("AVCHD", {kVolumeInterface}, pollInterval) {}

    void OnThreadStart() override { changes.OnThreadStart(); }
    void OnThreadEnd() override { changes.OnThreadEnd(); }
    Watch GetWatch() const override { return changes.GetWatch(); }
    bool ConsumeChanges(short revents) override { return changes.ConsumeChanges(revents); }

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

    DeviceChangeWatch changes;
    // Guarded by the monitor's enumeration lock.
    std::map<std::wstring, VolumeLook> looks;
    SkipLog skipLog{"AVCHD"};
};

}  // namespace

std::unique_ptr<DeviceSource> CreateAvchdVolumeSource() {
    return std::make_unique<AvchdDriveSource>(
        PollIntervalFromEnvironment("GRABIX_AVCHD_POLL_MS", kDefaultPollInterval, "AVCHD"));
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

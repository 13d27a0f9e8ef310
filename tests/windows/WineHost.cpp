// A small host for the Windows check under wine: loads the plug-ins and prints
// their load results, the "AVCHD" monitor's devices and changes, the camera
// monitors' devices, tries a camera session, or runs an "AVCHD" import, as
// lines a script can read.
//
//   grabix-wine-host plugins
//   grabix-wine-host locations           each plug-in's file
//   grabix-wine-host volumes | cameras  prints "monitor NAME IMPLEMENTATION",
//                                        then "device ..." lines and "devices N"
//                                        (the camera monitors, then the default)
//   grabix-wine-host camera-session ID   the default camera session for ID:
//                                        "session created" and its formats,
//                                        or "error ..."
//   grabix-wine-host watch SECONDS      prints "ready", then "arrived ID" / "removed ID"
//   grabix-wine-host watch-announced    as watch, until standard input ends; each
//                                        input line "arrival M" or "removal M" is
//                                        sent as WM_DEVICECHANGE for drive M: to
//                                        the monitors' windows, as Windows sends
//                                        it, and answered "announced N" (windows)
//   grabix-wine-host import ID DESTINATION VERIFY
//   grabix-wine-host drive-type ROOT     "drive-type removable" (fixed, remote, ...)
//                                        as GetDriveTypeW reports ROOT (M:\)
//   grabix-wine-host exists PATH         "exists yes" or "exists no", as Windows sees PATH
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <glog/logging.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <dbt.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "foundation/ImplNames.h"
#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"
#include "interfaces/IImportSession.h"

using namespace Vornet;
using namespace Vornet::Grabix;

namespace {

void Say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string Describe(const DeviceInfo& device) {
    std::string line = "device " + device.id + "\tname=" + device.name + "\tpath=" + device.path;
    for (const auto& [key, value] : device.properties) line += "\t" + key + "=" + value;
    return line;
}

class Printer final : public IDeviceMonitorObserver {
public:
    void OnDeviceArrived(IDeviceMonitor& /*monitor*/, const DeviceInfo& device) override {
        Say("arrived " + device.id);
    }
    void OnDeviceRemoved(IDeviceMonitor& /*monitor*/, const DeviceInfo& device) override {
        Say("removed " + device.id);
    }
};

int Plugins() {
    for (const std::string& name : CaptureFactory::GetCapturePluginList()) {
        const auto& records = Core::PluginLoader::Instance().GetPluginRecords();
        const auto record = records.find(name);
        Say("plugin " + name + " " +
            (record == records.end()                               ? "NotTried"
             : record->second.status == Core::PluginStatus::Loaded ? "Loaded"
                                                                   : "Failed"));
    }
    return 0;
}

// The file the loader composed for each plug-in: the default plug-in directory
// is the one the foundation DLL was loaded from, so this also tells which
// Grabix DLLs run.
int Locations() {
    for (const auto& [name, record] : Core::PluginLoader::Instance().GetPluginRecords())
        Say("plugin " + name + " " + record.path.string());
    return 0;
}

int ListMonitors(ICaptureFactory& factory, bool cameras) {
    // The factory lists camera monitors only; "AVCHD" is the camcorder
    // plug-in's. The camera monitors end with the default and what it reaches.
    std::vector<std::string> names =
        cameras ? factory.GetCameraMonitorImplementationList() : std::vector<std::string>{"AVCHD"};
    if (cameras) names.push_back(Proc::ImplNames::DEFAULT);
    for (const std::string& name : names) {
        auto monitor = cameras ? factory.CreateCameraMonitor(name) : factory.CreateAVCHDMonitor(name);
        Say("monitor " + name + " " + monitor->GetImplementationName());
        const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
        for (const DeviceInfo& device : devices) Say(Describe(device));
        Say("devices " + std::to_string(devices.size()));
    }
    return 0;
}

// A camera session for `id` as a monitor would report it (the id is also the
// path, as with the "MediaFoundation" monitor's symbolic links).
int CameraSession(ICaptureFactory& factory, const std::string& id) {
    DeviceInfo device;
    device.id = id;
    device.name = id;
    device.path = id;
    device.kind = DeviceKind::Camera;
    CaptureSessionInitializer initializer;
    initializer.sources = std::make_shared<const CaptureSourceList>(CaptureSourceList{MakeCaptureSource(device)});
    auto session = boost::dynamic_pointer_cast<ICameraSession>(
        factory.CreateCaptureSession(initializer, Proc::ImplNames::DEFAULT));
    if (!session) {
        Say("error the default camera session is no ICameraSession");
        return 1;
    }
    Say("session created");
    for (const VideoFormat& format : session->GetFormats()) {
        Say("format " + FourccToText(format.fourcc) + " " + std::to_string(format.width) + "x" +
            std::to_string(format.height));
    }
    return 0;
}

// Sends WM_DEVICECHANGE for the volume on drive `letter` to every window of
// the plug-ins' device-change watch (a message-only window each, of the class
// "GrabixDeviceChangeWatch"), as Windows sends it when a volume comes or
// goes. The monitor's thread makes its window when it starts, which under
// wine may wait for wine's desktop: the windows are looked for up to 20 s.
int AnnounceVolume(bool arrival, char letter) {
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof volume;
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << (letter - 'A');
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int sent = 0;
    while (sent == 0 && std::chrono::steady_clock::now() < deadline) {
        HWND window = nullptr;
        while ((window = FindWindowExW(HWND_MESSAGE, window, L"GrabixDeviceChangeWatch", nullptr)) != nullptr) {
            DWORD_PTR answer = 0;
            if (SendMessageTimeoutW(window, WM_DEVICECHANGE, arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                                    reinterpret_cast<LPARAM>(&volume), SMTO_NORMAL, 5000, &answer)) {
                ++sent;
            }
        }
        if (sent == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return sent;
}

// Prints the "AVCHD" monitor's devices and then its changes while `between` runs.
int Watch(ICaptureFactory& factory, const std::function<void()>& between) {
    auto monitor = factory.CreateAVCHDMonitor("AVCHD");
    Printer printer;
    monitor->Subscribe(&printer);
    // A fresh enumeration: the monitor's thread may not have read its first
    // list yet, and what it finds then is its baseline, never announced.
    for (const DeviceInfo& device : monitor->GetDeviceList(true)) Say("present " + device.id);
    Say("ready");
    between();
    monitor->UnsubscribeAndWait(&printer);
    return 0;
}

// Announces each "arrival M" / "removal M" line of standard input until it ends.
void AnnounceFromInput() {
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        char what[16] = {}, letter = 0;
        if (std::sscanf(line, "%15s %c", what, &letter) != 2 || letter < 'A' || letter > 'Z') continue;
        const std::string kind = what;
        if (kind != "arrival" && kind != "removal") continue;
        Say("announced " + std::to_string(AnnounceVolume(kind == "arrival", letter)));
    }
}

int Import(ICaptureFactory& factory, const std::string& id, const std::string& destination, const std::string& verify) {
    auto monitor = factory.CreateAVCHDMonitor("AVCHD");
    for (const DeviceInfo& device : monitor->GetDeviceList(true)) {
        if (device.id != id) continue;
        CaptureSessionInitializer initializer;
        initializer.sources = std::make_shared<const CaptureSourceList>(CaptureSourceList{MakeCaptureSource(device)});
        initializer.destination = destination;
        initializer.options["verify"] = verify;
        auto session = factory.CreateCaptureSession(initializer, "AVCHD");
        session->Start();
        while (!session->Wait(100)) {
        }
        const SessionState state = session->GetState();
        Say(std::string("ended ") + ToText(state) + " " + session->GetDescription());
        return state == SessionState::Completed ? 0 : 1;
    }
    Say("no device " + id);
    return 1;
}

// The type of drive Windows reports for a root such as M:\, so that the check
// can tell that its card is on a removable drive as a camcorder's card is.
int DriveType(const std::string& root) {
    static const char* const kNames[] = {"unknown", "no-root", "removable", "fixed", "remote", "cdrom", "ramdisk"};
    const UINT type = GetDriveTypeA(root.c_str());
    Say(std::string("drive-type ") + (type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "other"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "drive-type" && argc == 3) return DriveType(argv[2]);
    if (command == "exists" && argc == 3) {
        Say(std::string("exists ") + (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES ? "yes" : "no"));
        return 0;
    }
    try {
        auto factory = CaptureFactory::Create();
        if (command == "plugins") return Plugins();
        if (command == "locations") return Locations();
        if (command == "volumes") return ListMonitors(*factory, false);
        if (command == "cameras") return ListMonitors(*factory, true);
        if (command == "camera-session" && argc == 3) return CameraSession(*factory, argv[2]);
        if (command == "watch" && argc == 3) {
            const int seconds = std::atoi(argv[2]);
            return Watch(*factory, [seconds] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
        }
        if (command == "watch-announced") return Watch(*factory, AnnounceFromInput);
        if (command == "import" && argc == 5) return Import(*factory, argv[2], argv[3], argv[4]);
    } catch (const boost::exception& error) {
        const std::string* description = boost::get_error_info<ErrorDescription>(error);
        Say("error " + (description ? *description : std::string("(no description)")));
        return 1;
    } catch (const std::exception& error) {
        Say(std::string("error ") + error.what());
        return 1;
    }
    std::fputs(
        "usage: grabix-wine-host plugins | locations | volumes | cameras | camera-session ID | watch SECONDS |\n"
        "       watch-announced | import ID DESTINATION VERIFY | drive-type ROOT | exists PATH\n",
        stderr);
    return 2;
}

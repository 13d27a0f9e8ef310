// The probe's report model: what each plug-in and monitor gave, gathered from
// the loader and the factory, independent of how it is printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "interfaces/VideoFormat.h"
#include "tools/grabix-probe/AbiRecord.h"

namespace Vornet::Grabix::Probe {

// A plug-in's state as the report gives it.
enum class PluginState { Loaded, Failed, Disabled };
// "Loaded", "Failed", "disabled".
const char* ToText(PluginState state);

// Why a Failed plug-in failed, as far as the probe can tell from the loader's
// failure text and the file.
enum class FailureKind {
    None,               // not Failed, or no reason known
    MissingFile,        // no library file at the path
    UnresolvedSymbol,   // the library could not be opened: it needs a symbol nothing defines
    MissingEntryPoint,  // the library opened but exports no entry point
    AbiMismatch,        // its ABI record names another interface version, or is not a record
    IsolatedScan,       // loading it in the isolated scan's helper process failed
    Other,              // any other reason (the reason text says it)
};
// "missing-file", "unresolved-symbol", "missing-entry-point", "abi-mismatch",
// "isolated-scan", "other"; "" for None.
const char* ToText(FailureKind kind);

// Which kind of monitor the probe made.
enum class MonitorRole { Camera, Avchd, Aggregator };
// "camera", "avchd", "aggregator".
const char* ToText(MonitorRole role);

// "camera", "avchd", or "unknown (N)" for a kind value this probe does not know.
std::string ToText(DeviceKind kind);

struct PluginReport {
    std::string name;
    // Where the loader looked; empty when not even the directory is known.
    std::string path;
    PluginState state = PluginState::Failed;
    // Why a Failed plug-in failed, as the loader described it.
    std::optional<std::string> reason;
    // What the probe makes of `reason`, with a hint for people (Failed only).
    FailureKind failureKind = FailureKind::None;
    std::optional<std::string> explanation;
    // The first exception caught for this plug-in (its entry point threw).
    std::optional<std::string> error;
    // Its ABI record, when the library is loaded and has one.
    std::optional<AbiRecordInfo> abi;
    std::vector<std::string> warnings;
};

// What a device's capture session told beyond the monitor: an AVCHD device's
// recordings, a camera's formats (--formats).
struct DeviceDetails {
    struct Recordings {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
    };
    std::optional<Recordings> recordings;
    std::optional<std::vector<VideoFormat>> formats;
    // Why the session could not be made or asked.
    std::optional<std::string> error;
};

// One monitor the probe made, what it reported, and what went wrong.
struct MonitorReport {
    MonitorRole role = MonitorRole::Camera;
    // The implementation name asked for; empty for the aggregator.
    std::string requested;
    std::optional<std::string> implementation;
    std::vector<DeviceInfo> devices;
    // One per device, in the same order, when sessions were asked; else empty.
    std::vector<DeviceDetails> details;
    std::optional<std::string> error;
    boost::intrusive_ptr<IDeviceMonitor> monitor;
};

struct Report {
    std::optional<std::string> pluginDirectory;
    std::vector<std::string> searchDirectories;
    std::vector<PluginReport> plugins;
    std::vector<std::string> cameraImplementations;
    std::vector<MonitorReport> cameraMonitors;
    MonitorReport avchdMonitor;
    MonitorReport aggregator;

    // Every monitor report: the camera monitors, the AVCHD monitor, the aggregator.
    std::vector<MonitorReport*> Monitors();
    std::vector<const MonitorReport*> Monitors() const;
};

// "camera monitor 'X'", "AVCHD monitor 'X'", "monitor aggregator".
std::string MonitorTitle(const MonitorReport& report);

// The description of the exception in flight, for one line of a report: the
// Grabix description when there is one, else what() or Boost's diagnostic
// text. Call only inside a catch block.
std::string CurrentExceptionText();

// One report per built-in plug-in name, in loading order, then one per
// further plug-in of `searchDirectories` that the loader recorded (in
// directory order, then by name), from what `loader` recorded; `directory`
// composes the path of a built-in plug-in without a record. Main thread,
// after Create, while no other Create runs.
std::vector<PluginReport> CollectPluginReports(const Core::PluginLoader& loader, const std::string& directory,
                                               const std::vector<std::string>& searchDirectories);

// A monitor report for the monitor `make` returns; what `make` throws, or a
// null handle, becomes the report's error. Never throws but std::bad_alloc.
MonitorReport MakeMonitor(MonitorRole role, std::string requested,
                          const std::function<boost::intrusive_ptr<IDeviceMonitor>()>& make);

// Reads the implementation name and GetDeviceList(true) into `report`; what
// the monitor throws becomes the report's error. Does nothing without a monitor.
void ReadMonitor(MonitorReport& report);

// Fills `report.details` with each device's recordings: count and total size
// from the default AVCHD session's GetRecordings on MakeCaptureSource(device).
// What a session throws becomes that device's error. Main thread.
void ReadRecordings(const ICaptureFactory& factory, MonitorReport& report);

// Fills `report.details` with each camera's formats from the default camera
// session's GetFormats. What a session throws becomes that device's error.
void ReadFormats(const ICaptureFactory& factory, MonitorReport& report);

}  // namespace Vornet::Grabix::Probe

// The probe's report model: what each plug-in and monitor gave, gathered from
// the loader and the factory, independent of how it is printed.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"

namespace Vornet::Grabix::Probe {

// A plug-in's state as the report gives it.
enum class PluginState { Loaded, Failed, Disabled };
// "Loaded", "Failed", "disabled".
const char* ToText(PluginState state);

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
    // The first exception caught for this plug-in (its entry point threw).
    std::optional<std::string> error;
    std::vector<std::string> warnings;
};

// One monitor the probe made, what it reported, and what went wrong.
struct MonitorReport {
    MonitorRole role = MonitorRole::Camera;
    // The implementation name asked for; empty for the aggregator.
    std::string requested;
    std::optional<std::string> implementation;
    std::vector<DeviceInfo> devices;
    std::optional<std::string> error;
    boost::intrusive_ptr<IDeviceMonitor> monitor;
};

struct Report {
    std::optional<std::string> pluginDirectory;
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

// One report per built-in plug-in name, in loading order, from what `loader`
// recorded; `directory` composes the path of a plug-in without a record;
// `reasons` holds why plug-ins failed, by name. Main thread, after Create.
std::vector<PluginReport> CollectPluginReports(const Core::PluginLoader& loader, const std::string& directory,
                                               const std::map<std::string, std::string>& reasons);

// A monitor report for the monitor `make` returns; what `make` throws, or a
// null handle, becomes the report's error. Never throws but std::bad_alloc.
MonitorReport MakeMonitor(MonitorRole role, std::string requested,
                          const std::function<boost::intrusive_ptr<IDeviceMonitor>()>& make);

// Reads the implementation name and GetDeviceList(true) into `report`; what
// the monitor throws becomes the report's error. Does nothing without a monitor.
void ReadMonitor(MonitorReport& report);

}  // namespace Vornet::Grabix::Probe

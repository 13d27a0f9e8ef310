// Gathering the probe's report from the loader's records and the monitors.
#include "tools/grabix-probe/Report.h"

#include <filesystem>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

namespace Vornet::Grabix::Probe {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> WritableWarnings(const std::string& pluginPath) {
    std::vector<std::string> warnings;
    const auto writableByOthers = [](const fs::path& path) {
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        return !error && fs::exists(status) && (status.permissions() & fs::perms::others_write) != fs::perms::none;
    };
    const fs::path file(pluginPath);
    if (writableByOthers(file)) {
        warnings.push_back(file.string() + " is writable by others: anyone may replace this plug-in; run chmod o-w " +
                           file.string());
    }
    const fs::path directory = file.parent_path();
    if (!directory.empty() && writableByOthers(directory)) {
        warnings.push_back(directory.string() +
                           " is writable by others: anyone may add or replace plug-ins there; run chmod o-w " +
                           directory.string());
    }
    return warnings;
}

}  // namespace

const char* ToText(PluginState state) {
    switch (state) {
        case PluginState::Loaded: return "Loaded";
        case PluginState::Failed: return "Failed";
        case PluginState::Disabled: return "disabled";
    }
    return "Failed";
}

const char* ToText(MonitorRole role) {
    switch (role) {
        case MonitorRole::Camera: return "camera";
        case MonitorRole::Avchd: return "avchd";
        case MonitorRole::Aggregator: return "aggregator";
    }
    return "aggregator";
}

std::string ToText(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Camera: return "camera";
        case DeviceKind::AVCHD: return "avchd";
    }
    return "unknown (" + std::to_string(static_cast<std::int32_t>(kind)) + ")";
}

std::vector<MonitorReport*> Report::Monitors() {
    std::vector<MonitorReport*> monitors;
    for (MonitorReport& monitor : cameraMonitors) monitors.push_back(&monitor);
    monitors.push_back(&avchdMonitor);
    monitors.push_back(&aggregator);
    return monitors;
}

std::vector<const MonitorReport*> Report::Monitors() const {
    std::vector<const MonitorReport*> monitors;
    for (const MonitorReport& monitor : cameraMonitors) monitors.push_back(&monitor);
    monitors.push_back(&avchdMonitor);
    monitors.push_back(&aggregator);
    return monitors;
}

std::string MonitorTitle(const MonitorReport& report) {
    switch (report.role) {
        case MonitorRole::Camera: return "camera monitor '" + report.requested + "'";
        case MonitorRole::Avchd: return "AVCHD monitor '" + report.requested + "'";
        case MonitorRole::Aggregator: break;
    }
    return "monitor aggregator";
}

std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const boost::exception& error) {
        if (const std::string* description = boost::get_error_info<ErrorDescription>(error)) return *description;
        return boost::diagnostic_information(error);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return boost::current_exception_diagnostic_information();
    }
}

std::vector<PluginReport> CollectPluginReports(const Core::PluginLoader& loader, const std::string& directory,
                                               const std::map<std::string, std::string>& reasons) {
    std::vector<PluginReport> reports;
    for (const std::string& name : CaptureFactory::GetCapturePluginList()) {
        PluginReport report;
        report.name = name;
        const auto record = loader.GetPluginRecords().find(name);
        const auto error = loader.GetPluginErrors().find(name);
        if (loader.IsDisabled(name)) {
            report.state = PluginState::Disabled;
        } else if (record != loader.GetPluginRecords().end()) {
            report.state =
                record->second.status == Core::PluginStatus::Loaded ? PluginState::Loaded : PluginState::Failed;
            report.path = record->second.path.string();
        } else {
            // The loading step threw before a record was made.
            report.state = PluginState::Failed;
        }
        if (report.path.empty() && !directory.empty()) {
            report.path = (ioPath(directory) / GetPlatformModuleName(ioPath(name))).string();
        }
        const auto reason = reasons.find(name);
        if (report.state == PluginState::Failed && reason != reasons.end()) report.reason = reason->second;
        if (error != loader.GetPluginErrors().end()) report.error = error->second;
        if (report.state != PluginState::Disabled && !report.path.empty()) {
            report.warnings = WritableWarnings(report.path);
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

MonitorReport MakeMonitor(MonitorRole role, std::string requested,
                          const std::function<boost::intrusive_ptr<IDeviceMonitor>()>& make) {
    MonitorReport report;
    report.role = role;
    report.requested = std::move(requested);
    try {
        report.monitor = make();
        if (!report.monitor) report.error = "the creator returned no monitor";
    } catch (...) {
        report.error = CurrentExceptionText();
    }
    return report;
}

void ReadMonitor(MonitorReport& report) {
    if (!report.monitor) return;
    try {
        report.implementation = report.monitor->GetImplementationName();
        report.devices = report.monitor->GetDeviceList(true);
    } catch (...) {
        report.error = CurrentExceptionText();
    }
}

}  // namespace Vornet::Grabix::Probe

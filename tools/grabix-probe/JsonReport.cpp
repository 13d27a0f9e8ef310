// The JSON printer of the probe's report and events.
#include "tools/grabix-probe/JsonReport.h"

#include "interfaces/Version.h"

namespace Vornet::Grabix::Probe {
namespace {

using Tools::Json;
using Tools::OptionalJson;

// Builds the JSON values for the whole report and for single follow events out of small helpers,
// one for each nested object. JsonReport goes down from plug-ins and monitors to devices and
// formats; JsonEvent uses the plain device helper only, as an event carries no session details.
// Nothing is written or changed here: the functions read the report and return new values. A value
// that is not known usually becomes null so that its key stays, while a key that does not apply to
// a role is left out.
Json DeviceJson(const DeviceInfo& device) {
    return Json{{"id", device.id}, {"name", device.name}, {"path", device.path}, {"kind", ToText(device.kind)}};
}

Json FormatJson(const VideoFormat& format) {
    return Json{{"fourcc", FourccToText(format.fourcc)},
                {"width", format.width},
                {"height", format.height},
                {"interval_numerator", format.intervalNumerator},
                {"interval_denominator", format.intervalDenominator}};
}

// The device object with what its session told: `recordings` for an AVCHD
// monitor's device, `formats` for a camera's; null when the session failed.
Json DeviceJson(const DeviceInfo& device, const DeviceDetails& details, MonitorRole role) {
    Json json = DeviceJson(device);
    if (role == MonitorRole::Avchd) {
        // Both branches are spelled as Json because the conditional operator needs one common
        // type.
        json["recordings"] = details.recordings
                                 ? Json{{"count", details.recordings->count}, {"bytes", details.recordings->bytes}}
                                 : Json(nullptr);
    } else {
        // An empty array means the session answered with no formats, null that there is no answer.
        // The loop below runs zero times in the second case, so the null is kept.
        Json formats = details.formats ? Json::array() : Json(nullptr);
        for (const VideoFormat& format : details.formats.value_or(std::vector<VideoFormat>{})) {
            formats.push_back(FormatJson(format));
        }
        json["formats"] = std::move(formats);
    }
    json["session_error"] = OptionalJson(details.error);
    return json;
}

Json MonitorJson(const MonitorReport& report) {
    Json devices = Json::array();
    // `details` may be shorter than `devices`, and is matched to it by index. With three devices
    // and no details, all three get the plain object, without `recordings`, `formats` or
    // `session_error`.
    for (std::size_t i = 0; i < report.devices.size(); ++i) {
        devices.push_back(i < report.details.size() ? DeviceJson(report.devices[i], report.details[i], report.role)
                                                    : DeviceJson(report.devices[i]));
    }
    Json json;
    // The aggregator has no `requested` key at all, rather than a null one; JsonEvent keeps the
    // same rule.
    if (report.role != MonitorRole::Aggregator) json["requested"] = report.requested;
    json["implementation"] = OptionalJson(report.implementation);
    json["devices"] = std::move(devices);
    json["error"] = OptionalJson(report.error);
    return json;
}

Json AbiJson(const std::optional<AbiRecordInfo>& abi) {
    // A null here means no record was read; a record without a name still gives an object, with
    // `plugin_name` null.
    if (!abi) return nullptr;
    return Json{{"plugin_name", abi->pluginName.empty() ? Json(nullptr) : Json(abi->pluginName)},
                {"interface_version", abi->interfaceVersion}};
}

Json PluginJson(const PluginReport& plugin) {
    // FailureKind::None is written as null, not as its text, so a reader can test `failure_kind`
    // for null to see whether a failure was classified.
    const bool explained = plugin.failureKind != FailureKind::None;
    return Json{{"name", plugin.name},
                {"path", plugin.path.empty() ? Json(nullptr) : Json(plugin.path)},
                {"status", ToText(plugin.state)},
                {"reason", OptionalJson(plugin.reason)},
                {"failure_kind", explained ? Json(ToText(plugin.failureKind)) : Json(nullptr)},
                {"explanation", OptionalJson(plugin.explanation)},
                {"error", OptionalJson(plugin.error)},
                {"abi", AbiJson(plugin.abi)},
                {"warnings", plugin.warnings}};
}

}  // namespace

// The arrays are built first and moved in, while the other members are copied from the report,
// which stays usable for later events.
Json JsonReport(const Report& report) {
    Json plugins = Json::array();
    for (const PluginReport& plugin : report.plugins) plugins.push_back(PluginJson(plugin));
    Json cameraMonitors = Json::array();
    for (const MonitorReport& monitor : report.cameraMonitors) cameraMonitors.push_back(MonitorJson(monitor));
    return Json{{"schema_version", kJsonSchemaVersion},
                {"grabix_version", GRABIX_VERSION_STRING},
                {"plugin_directory", OptionalJson(report.pluginDirectory)},
                {"plugin_search_directories", report.searchDirectories},
                {"plugins", std::move(plugins)},
                {"camera_monitor_implementations", report.cameraImplementations},
                {"camera_monitors", std::move(cameraMonitors)},
                {"avchd_monitor", MonitorJson(report.avchdMonitor)},
                {"aggregator", MonitorJson(report.aggregator)}};
}

Json JsonEvent(const DeviceEvent& event) {
    // Dereferenced without a check, so the event must carry its monitor, as those made by the
    // observers do.
    const MonitorReport& monitor = *event.monitor;
    // The remaining keys are added one by one because `requested`, which depends on the role,
    // comes before `implementation`.
    Json line{{"event", ToText(event.change)}, {"time", TimeText(event.time)}, {"monitor", ToText(monitor.role)}};
    if (monitor.role != MonitorRole::Aggregator) line["requested"] = monitor.requested;
    line["implementation"] = OptionalJson(monitor.implementation);
    line["device"] = DeviceJson(event.device);
    return line;
}

}  // namespace Vornet::Grabix::Probe

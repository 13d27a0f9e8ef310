// The text printer of the probe's report and events.
#include "tools/grabix-probe/TextReport.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "Core/Utils.h"
#include "interfaces/Version.h"
#include "tools/common/Text.h"

namespace Vornet::Grabix::Probe {
namespace {

using Tools::EscapeText;

// Writes `label: text`, indenting the further lines of a text that has several.
void PrintDetail(std::ostream& out, const std::string& label, const std::string& text) {
    // With the label "error", the text "a\nb" becomes "    error: a" followed by "      b".
    // Escaping happens after the split, so line breaks in the text still structure the output.
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    while (std::getline(lines, line)) {
        out << (first ? "    " + label + ": " : "      ") << EscapeText(line) << "\n";
        first = false;
    }
    // An empty text yields no line at all, so `first` is still true and the label is printed
    // alone.
    if (first) out << "    " << label << ":\n";
}

// Without a newline, find gives npos and substr returns the whole text.
std::string FirstLineOf(const std::string& text) { return text.substr(0, text.find('\n')); }

// Each field is escaped on its own, so the two-space separators remain the only layout added here.
std::string DeviceText(const DeviceInfo& device) {
    return EscapeText(device.id) + "  " + EscapeText(device.name) + "  " + EscapeText(device.path);
}

// "MJPG 1280x720 @ 30 fps"; the rate is left out when the interval is unknown.
std::string FormatText(const VideoFormat& format) {
    // The rate is the inverse of the frame interval: 1/30 prints as "30 fps", and 1001/30000 as
    // "29.97 fps" with four significant digits.
    std::ostringstream text;
    text << EscapeText(FourccToText(format.fourcc)) << " " << format.width << "x" << format.height;
    // A zero numerator would divide by zero and a zero denominator would print 0 fps, so either
    // counts as unknown.
    if (format.intervalNumerator != 0 && format.intervalDenominator != 0) {
        text << " @ " << std::setprecision(4)
             << static_cast<double>(format.intervalDenominator) / format.intervalNumerator << " fps";
    }
    return text.str();
}

// An error replaces the other details, cut to its first line because this entry is nested under a
// device line.
void PrintDetails(std::ostream& out, const DeviceDetails& details) {
    if (details.error) {
        out << "      session error: " << EscapeText(FirstLineOf(*details.error)) << "\n";
        return;
    }
    if (details.recordings) {
        out << "      recordings: " << details.recordings->count << ", "
            << Tools::FormatBytes(details.recordings->bytes) << "\n";
    }
    if (details.formats) {
        // Tells a camera that offered no formats from one whose formats were not requested, for
        // which `formats` is unset.
        if (details.formats->empty()) out << "      formats: none\n";
        for (const VideoFormat& format : *details.formats) out << "      format: " << FormatText(format) << "\n";
    }
}

// `withKind` is set for the aggregator alone, whose list can mix cameras and AVCHD devices;
// elsewhere the title already tells the kind.
void PrintMonitor(std::ostream& out, const std::string& title, const MonitorReport& report, bool withKind) {
    out << title;
    if (report.implementation) out << " (implementation " << EscapeText(*report.implementation) << ")";
    if (report.error) {
        out << ":\n";
        PrintDetail(out, "error", *report.error);
        // Devices are left out after an error, but the implementation name above is kept if it was
        // read before the failure.
        return;
    }
    out << ": " << report.devices.size() << (report.devices.size() == 1 ? " device" : " devices") << "\n";
    for (std::size_t i = 0; i < report.devices.size(); ++i) {
        out << "    " << DeviceText(report.devices[i]);
        if (withKind) out << "  (" << ToText(report.devices[i].kind) << ")";
        out << "\n";
        // `details` is empty when no sessions were asked, so the index is checked before use.
        if (i < report.details.size()) PrintDetails(out, report.details[i]);
    }
}

void PrintPlugins(std::ostream& out, const std::vector<PluginReport>& plugins) {
    out << "Plug-ins:\n";
    // A first pass finds the widest name so the columns line up. It measures the escaped form,
    // since that is what gets printed and it can be longer than the raw name.
    std::size_t nameWidth = 0;
    for (const PluginReport& plugin : plugins) nameWidth = std::max(nameWidth, EscapeText(plugin.name).size());
    for (const PluginReport& plugin : plugins) {
        // setw applies only to the next item, while std::left persists; hence the std::right that
        // closes the line and restores the stream's default.
        out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << EscapeText(plugin.name) << "  "
            << std::setw(8) << ToText(plugin.state) << "  " << EscapeText(plugin.path) << std::right << "\n";
        if (plugin.abi) {
            const std::string name = plugin.abi->pluginName.empty() ? "(no name)" : plugin.abi->pluginName;
            PrintDetail(out, "abi", name + ", interface " + plugin.abi->interfaceVersion);
        }
        if (plugin.reason) PrintDetail(out, "reason", *plugin.reason);
        if (plugin.explanation) PrintDetail(out, "explanation", *plugin.explanation);
        if (plugin.error) PrintDetail(out, "error", *plugin.error);
        for (const std::string& warning : plugin.warnings) PrintDetail(out, "warning", warning);
    }
}

}  // namespace

// Builds the whole report in memory and writes nothing itself; PrintReport sends the result out in
// one call.
std::string TextReport(const Report& report) {
    std::ostringstream out;
    out << "Grabix " << GRABIX_VERSION_STRING << "\n";
    out << "Plug-in directory: " << (report.pluginDirectory ? EscapeText(*report.pluginDirectory) : "(unknown)")
        << "\n";
    // The line is omitted when no search directory was given, whereas an unknown plug-in directory
    // is stated as such.
    if (!report.searchDirectories.empty()) {
        out << "Plug-in search directories: "
            << Core::Utils::Join(report.searchDirectories, ", ",
                                 [](const std::string& directory) { return EscapeText(directory); })
            << "\n";
    }
    PrintPlugins(out, report.plugins);
    out << "Camera monitor implementations: "
        << Core::Utils::Join(report.cameraImplementations, ", ",
                             [](const std::string& name) { return EscapeText(name); })
        << "\n";
    for (const MonitorReport& monitor : report.cameraMonitors) {
        PrintMonitor(out, "Camera monitor " + EscapeText(monitor.requested), monitor, false);
    }
    PrintMonitor(out, "AVCHD monitor " + EscapeText(report.avchdMonitor.requested), report.avchdMonitor, false);
    PrintMonitor(out, "Aggregated devices", report.aggregator, true);
    return out.str();
}

// The duration is inserted as the text it arrives as: "2.5" gives "Following device changes for
// 2.5 s:".
std::string TextFollowHeading(const std::optional<std::string>& followText) {
    return "Following device changes " + (followText ? "for " + *followText + " s" : std::string("until Ctrl-C")) +
           ":\n";
}

// `event.monitor` is dereferenced unchecked, so the monitor report it points to must outlive the
// event. The title is escaped as a whole because MonitorTitle inserts the requested name raw.
std::string TextEvent(const DeviceEvent& event) {
    return TimeText(event.time) + "  " + ToText(event.change) + "  " + EscapeText(MonitorTitle(*event.monitor)) + ": " +
           DeviceText(event.device) + "\n";
}

}  // namespace Vornet::Grabix::Probe

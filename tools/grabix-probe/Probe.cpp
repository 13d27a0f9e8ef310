// grabix-probe's run, step by step.
#include "tools/grabix-probe/Probe.h"

#include <chrono>
#include <optional>
#include <set>

#include <glog/logging.h>

#include "tools/common/JsonLines.h"
#include "tools/common/Output.h"
#include "tools/common/Signals.h"
#include "tools/grabix-probe/Follow.h"
#include "tools/grabix-probe/JsonReport.h"
#include "tools/grabix-probe/Report.h"
#include "tools/grabix-probe/TextReport.h"

namespace Vornet::Grabix::Probe {
namespace {

using Tools::ExitCode;
using Tools::StandardError;
using Tools::StandardOutput;

void ConfigureLogging(const char* program, bool verbose) {
    google::InitGoogleLogging(program);
    FLAGS_minloglevel = google::GLOG_INFO;
    if (verbose) {
        FLAGS_logtostderr = true;
        return;
    }
    // The loader's lines reach neither stderr nor log files: the report takes
    // the failure reasons from the loader's records.
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    for (google::LogSeverity severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
        google::SetLogDestination(severity, "");
    }
}

Core::PluginLoader& ConfigureLoader(const Options& options) {
    Core::PluginLoader& loader = Core::PluginLoader::Instance();
    if (options.pluginDirectory) loader.SetPluginDirectory(*options.pluginDirectory);
    for (const std::string& name : options.disabled) loader.SetDisabled(name, true);
    for (const std::string& directory : options.searchDirectories) loader.AddPluginSearchDirectory(directory);
    loader.SetIsolatedScan(options.isolatedScan);
    return loader;
}

// The factory, or null (said on stderr) when it could not be created.
boost::intrusive_ptr<ICaptureFactory> CreateFactory() {
    try {
        return CaptureFactory::Create();
    } catch (...) {
        StandardError().Write("grabix-probe: the capture factory could not be created: " + CurrentExceptionText() +
                              "\nRun with --verbose to see the loader's log, and --disable the plug-in it names.\n");
        return nullptr;
    }
}

std::optional<std::string> PluginDirectory(const Options& options) {
    if (options.pluginDirectory) return options.pluginDirectory;
    try {
        return GetLibraryPath(SysPaths::LibraryDirectory).string();
    } catch (...) {
        StandardError().Write("grabix-probe: the default plug-in directory is unknown: " + CurrentExceptionText() +
                              "; give it with --plugin-dir\n");
        return std::nullopt;
    }
}

// Makes one monitor per distinct camera implementation, the default AVCHD
// monitor and the aggregator, without reading any of them yet.
void MakeMonitors(const boost::intrusive_ptr<ICaptureFactory>& factory, Report& report) {
    std::set<std::string> seen;
    for (const std::string& name : report.cameraImplementations) {
        if (!seen.insert(name).second) continue;
        report.cameraMonitors.push_back(
            MakeMonitor(MonitorRole::Camera, name, [&factory, &name] { return factory->CreateCameraMonitor(name); }));
    }
    report.avchdMonitor = MakeMonitor(MonitorRole::Avchd, Proc::ImplNames::DEFAULT,
                                      [&factory] { return factory->CreateAVCHDMonitor(Proc::ImplNames::DEFAULT); });
    report.aggregator = MakeMonitor(MonitorRole::Aggregator, "",
                                    [&factory] { return factory->CreateDeviceMonitorAggregator(factory); });
}

// What the devices' sessions tell: recordings of AVCHD devices, and with
// --formats the cameras' formats.
void ReadSessions(const ICaptureFactory& factory, Report& report, const Options& options) {
    if (!report.avchdMonitor.error) ReadRecordings(factory, report.avchdMonitor);
    if (!options.formats) return;
    for (MonitorReport& monitor : report.cameraMonitors) {
        if (!monitor.error) ReadFormats(factory, monitor);
    }
}

void PrintReport(const Report& report, const Options& options) {
    if (options.json) {
        StandardOutput().Write(Tools::DumpJson(JsonReport(report), options.follow ? -1 : 2) + "\n");
    } else {
        StandardOutput().Write(TextReport(report));
    }
}

void PrintEvent(const DeviceEvent& event, bool json) {
    if (json) {
        Tools::WriteJsonLine(StandardOutput(), JsonEvent(event));
    } else {
        StandardOutput().Write(TextEvent(event));
    }
}

// Says on stderr which monitor failed; true when one did.
bool ReportMonitorErrors(const Report& report) {
    bool failed = false;
    for (const MonitorReport* monitor : report.Monitors()) {
        if (!monitor->error) continue;
        StandardError().Write("grabix-probe: the " + MonitorTitle(*monitor) + " failed: " + *monitor->error +
                              "\nRun with --verbose to see what the plug-ins logged, or --disable the plug-in that "
                              "provides it.\n");
        failed = true;
    }
    return failed;
}

// The first line of `text`.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Says on stderr which plug-in fails --strict (it failed to load, or its entry
// point threw); true when one does.
bool ReportStrictFailures(const Report& report) {
    bool failed = false;
    for (const PluginReport& plugin : report.plugins) {
        if (plugin.state == PluginState::Failed) {
            StandardError().Write(
                "grabix-probe: --strict: the plug-in " + plugin.name + " failed to load: " +
                plugin.reason.value_or(plugin.error.value_or("its library " + plugin.path + " was not loaded")) +
                "\nFix or remove the library, or --disable " + plugin.name + ".\n");
            failed = true;
        } else if (plugin.state == PluginState::Loaded && plugin.error) {
            StandardError().Write("grabix-probe: --strict: the plug-in " + plugin.name +
                                  " loaded, but its entry point threw: " + FirstLine(*plugin.error) +
                                  "\nFix the plug-in, or --disable " + plugin.name + ".\n");
            failed = true;
        }
    }
    return failed;
}

std::optional<std::chrono::steady_clock::time_point> FollowDeadline(const Options& options) {
    if (!options.followSeconds) return std::nullopt;
    // followSeconds is at most kLongestFollowSeconds: the sum cannot overflow.
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(*options.followSeconds));
}

void Follow(EventQueue& queue, Subscriptions& subscriptions, const Tools::StopSignals& stop, const Options& options) {
    if (!options.json) StandardOutput().Write(TextFollowHeading(options.followText));
    const auto print = [&options](const DeviceEvent& event) { PrintEvent(event, options.json); };
    FollowEvents(queue, stop, StandardOutput(), FollowDeadline(options), print);
    // Observers must not be called once they are gone: end the subscriptions,
    // then print what notifications in flight queued.
    subscriptions.Clear();
    for (const DeviceEvent& event : queue.Take()) print(event);
}

}  // namespace

ExitCode RunProbe(const Options& options, const char* program) {
    // Signals are blocked before any thread starts, so that every later
    // thread inherits the mask; without --follow Ctrl-C ends the probe at once.
    EventQueue queue;
    std::optional<Tools::StopSignals> stop;
    if (options.follow) stop.emplace();

    ConfigureLogging(program, options.verbose);
    const Core::PluginLoader& loader = ConfigureLoader(options);
    const boost::intrusive_ptr<ICaptureFactory> factory = CreateFactory();
    if (!factory) return ExitCode::Failed;

    Report report;
    report.pluginDirectory = PluginDirectory(options);
    report.searchDirectories = options.searchDirectories;
    report.plugins = CollectPluginReports(loader, report.pluginDirectory.value_or(""), options.searchDirectories);
    report.cameraImplementations = factory->GetCameraMonitorImplementationList();
    // Every monitor is made, and with --follow subscribed to, before any is
    // read: a change between the listing and the subscription is not lost.
    MakeMonitors(factory, report);
    Subscriptions subscriptions;
    if (options.follow) {
        for (const MonitorReport* monitor : report.Monitors()) {
            if (monitor->monitor) subscriptions.Add(queue, *monitor);
        }
    }
    for (MonitorReport* monitor : report.Monitors()) ReadMonitor(*monitor);
    ReadSessions(*factory, report, options);

    PrintReport(report, options);
    const bool monitorFailed = ReportMonitorErrors(report);
    if (options.strict && ReportStrictFailures(report)) return ExitCode::Failed;
    if (options.follow) Follow(queue, subscriptions, *stop, options);
    return monitorFailed ? ExitCode::Failed : ExitCode::Done;
}

}  // namespace Vornet::Grabix::Probe

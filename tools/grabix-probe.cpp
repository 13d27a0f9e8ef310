// grabix-probe: creates a capture factory and reports its plug-ins, monitor
// implementations and devices, for people or as JSON, and follows device changes.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/program_options.hpp>
#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"
#include "Core/Utils.h"
#include "interfaces/Version.h"

namespace po = boost::program_options;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace Vornet;
using namespace Vornet::Grabix;

namespace {

// The same numbers are spelled out in the exit status text that ParseCommandLine prints for
// --help, so a change here needs one there.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Bumped whenever a field of the JSON report changes meaning or goes away.
constexpr int kJsonSchemaVersion = 1;

// Kept by hand next to VisibleOptions, which generates only the option list below it in the help:
// a new option has to be added in both places.
const char* const kUsageLine =
    "Usage: grabix-probe [--plugin-dir DIR] [--disable NAME]... [--json] [--follow[=SECONDS]] [--strict]\n"
    "                    [--verbose] [--help] [--version]";
const char* const kHint = "Try 'grabix-probe --help'.";

// A command line that cannot be run: the message names what is wrong.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ParseCommandLine fills this and checks every value on the way, so Run uses the fields without
// looking at them again. followSeconds has a meaning only when follow is set, since it is empty
// both without --follow and with an unlimited one.
struct Options {
    // Empty leaves the loader's own directory in place; otherwise an absolute, normalized path to
    // a directory that existed when the command line was read.
    std::optional<std::string> pluginDirectory;
    std::vector<std::string> disabled;
    bool json = false;
    bool verbose = false;
    bool strict = false;
    bool follow = false;
    // Empty: follow until interrupted.
    std::optional<double> followSeconds;
};

// The description of the exception in flight, for one line of a report: the
// Grabix description when there is one, else what() or Boost's diagnostic text.
// Call only inside a catch block.
std::string CurrentExceptionText() {
    try {
        // Rethrowing lets one function sort out the exception for every catch (...) block. With no
        // exception in flight this statement would end the process through std::terminate.
        throw;
    } catch (const boost::exception& error) {
        // The boost::exception handler has to stay ahead of the std::exception one: a type that
        // derives from both would otherwise be reported by its what() alone and lose the attached
        // description.
        if (const std::string* description = boost::get_error_info<ErrorDescription>(error)) return *description;
        return boost::diagnostic_information(error);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return boost::current_exception_diagnostic_information();
    }
}

// Turns the text after --follow= into a time limit. Empty text, which is the implicit value of a
// bare --follow, means no limit; anything else must be a finite number above zero from its first
// to its last character.
std::optional<double> ParseFollowSeconds(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    double seconds = 0;
    try {
        seconds = std::stod(text, &used);
    } catch (const std::exception&) {
        // The text is not empty at this point, so a count of 0 can never equal its size and the
        // check below rejects it with the same message as other bad input.
        used = 0;
    }
    // stod stops at the first character it cannot use, so "5s" gives used = 1 against a size of 2
    // and is refused. It also accepts "nan" and "inf", which only isfinite catches.
    if (used != text.size() || !std::isfinite(seconds) || seconds <= 0) {
        throw UsageError("--follow=" + text + ": SECONDS must be a number greater than 0 (or leave it out to follow "
                         "until Ctrl-C)");
    }
    return seconds;
}

// The implicit value is what makes SECONDS optional, and it is also why a time has to be joined
// with an equals sign: in "--follow 5" the 5 counts as a separate argument. A repeated --disable
// collects its names in one vector.
po::options_description VisibleOptions() {
    po::options_description options("Options");
    options.add_options()
        ("plugin-dir", po::value<std::string>()->value_name("DIR"),
         "load the capture plug-ins from DIR instead of the directory of libGrabixFoundation.so")
        ("disable", po::value<std::vector<std::string>>()->value_name("NAME")->composing(),
         "do not load the plug-in NAME (repeatable)")
        ("json", "print the report as one JSON document (with --follow: one JSON object per line)")
        ("follow", po::value<std::string>()->value_name("SECONDS")->implicit_value(""),
         "after the report, print every device arrival and removal until Ctrl-C, or for SECONDS")
        ("strict", "exit with 1 when a plug-in that was not disabled failed to load")
        ("verbose", "also show the loader's log lines on stderr")
        ("help", "show this help and exit")
        ("version", "show the version and exit");
    return options;
}

// Parses the command line. Returns nothing when --help or --version was
// answered. Throws UsageError.
std::optional<Options> ParseCommandLine(int argc, char** argv) {
    const po::options_description visible = VisibleOptions();
    po::options_description all;
    all.add(visible);
    // The extra option catches stray words, so that they get a message of their own further down.
    // It is added only to this set, which keeps it out of the help text printed from visible.
    all.add_options()("argument", po::value<std::vector<std::string>>());
    po::positional_options_description positional;
    // A count of -1 accepts any number of words, so a stray one never makes the parser itself
    // fail.
    positional.add("argument", -1);

    po::variables_map arguments;
    try {
        // Unknown options and missing values surface here as po::error and are turned into
        // UsageError, the one type main answers with the usage exit status. This happens before
        // --help is looked at, so "--help --bogus" is still a usage error.
        po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), arguments);
        po::notify(arguments);
    } catch (const po::error& error) {
        throw UsageError(error.what());
    }
    // Tested before the remaining checks, so --help works next to a stray argument or a bad
    // --plugin-dir, and it wins over --version.
    if (arguments.count("help")) {
        std::cout << kUsageLine << "\n\n"
                  << "Creates a Grabix capture factory and reports its plug-ins, camera monitor\n"
                     "implementations and devices.\n\n"
                  << visible << "\n"
                  << "Exit status: 0 on success, 1 when the factory or a monitor could not be created\n"
                     "(with --strict also when a plug-in failed to load), 2 on a usage error.\n";
        return std::nullopt;
    }
    if (arguments.count("version")) {
        std::cout << "grabix-probe " << GRABIX_VERSION_STRING << "\n";
        return std::nullopt;
    }
    if (arguments.count("argument")) {
        const std::string first = arguments["argument"].as<std::vector<std::string>>().front();
        throw UsageError("unexpected argument '" + first +
                         "': the probe takes options only (a follow time is written --follow=SECONDS)");
    }

    Options options;
    options.json = arguments.count("json") != 0;
    options.verbose = arguments.count("verbose") != 0;
    options.strict = arguments.count("strict") != 0;
    if (arguments.count("plugin-dir")) {
        const std::string directory = arguments["plugin-dir"].as<std::string>();
        std::error_code error;
        // The overload with an error code does not throw: a path that cannot be examined counts as
        // no directory and ends in the same message.
        if (directory.empty() || !fs::is_directory(directory, error)) {
            throw UsageError("--plugin-dir '" + directory +
                             "': no such directory; give the directory that holds the lib<Name>.so plug-ins");
        }
        // Absolute and without a trailing separator, so that the report's paths
        // do not depend on where it was made.
        fs::path absolute = fs::absolute(directory).lexically_normal();
        // Normalizing keeps a trailing separator: "/opt/a/../plugins/" becomes "/opt/plugins/",
        // whose file name is empty, and parent_path then gives "/opt/plugins". The root has no
        // file name either and is left as it is.
        if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
        options.pluginDirectory = absolute.string();
    }
    if (arguments.count("disable")) {
        const std::vector<std::string>& known = CaptureFactory::GetCapturePluginList();
        for (const std::string& name : arguments["disable"].as<std::vector<std::string>>()) {
            // Names must match the factory's list exactly, including case. Without this check a
            // misspelled name would be accepted and the plug-in the user meant would still load.
            if (std::find(known.begin(), known.end(), name) == known.end()) {
                throw UsageError("--disable " + name + ": Grabix loads no plug-in of that name; its plug-ins are " +
                                 Core::Utils::Join(known, ", ", [](const std::string& item) { return item; }));
            }
            // A name given twice is stored twice; Run then merely sets the same flag again.
            options.disabled.push_back(name);
        }
    }
    if (arguments.count("follow")) {
        options.follow = true;
        options.followSeconds = ParseFollowSeconds(arguments["follow"].as<std::string>());
    }
    return options;
}

// Pairs the loader's "ErrorDescription: " lines with the " failed " attempt
// line that follows them, so that the report can say why a plug-in failed.
// Only lines of the thread that loads the plug-ins are read: plug-ins may log
// from threads of their own at the same time.
class LoadReasonSink : public google::LogSink {
public:
    // Takes the id of the thread that will call CaptureFactory::Create; lines logged by other
    // threads are ignored.
    explicit LoadReasonSink(std::thread::id loaderThread) : loaderThread(loaderThread) {}

    // glog calls this for each message while the sink is registered, on the thread that logs. Do
    // not log from in here: glog may hold a lock of its own during the call.
    void send(google::LogSeverity /*severity*/, const char* /*fullFilename*/, const char* /*baseFilename*/,
              int /*line*/, const google::LogMessageTime& /*time*/, const char* message,
              std::size_t length) override {
        if (std::this_thread::get_id() != loaderThread) return;
        static const std::string kDescription = "ErrorDescription: ";
        static const std::string kFailed = "' loading failed ";
        // Built from the given length, because the message need not end in a null character.
        const std::string text(message, length);
        std::lock_guard<std::mutex> lock(mutex);
        if (text.compare(0, kDescription.size(), kDescription) == 0) {
            // A second description before any failure line replaces the first, so the one nearest
            // to the failure is kept.
            pending = text.substr(kDescription.size());
        } else if (text.size() > kFailed.size() &&
                   text.compare(text.size() - kFailed.size(), kFailed.size(), kFailed) == 0) {
            // Everything before the suffix becomes the key. After "ErrorDescription: no symbol",
            // the line "Abc' loading failed " stores "no symbol" under "Abc". A failure line with
            // no description before it stores an empty reason.
            reasons[text.substr(0, text.size() - kFailed.size())] = std::move(pending);
            // A moved-from string has no specified content, so it is cleared to keep this reason
            // from being attached to the next plug-in that fails.
            pending.clear();
        }
    }

    // Returns a copy made under the lock, so the caller can go on using it whatever the sink
    // receives later.
    std::map<std::string, std::string> Reasons() const {
        std::lock_guard<std::mutex> lock(mutex);
        return reasons;
    }

private:
    // Set once in the constructor and never changed, which is why send may compare it before
    // taking the lock.
    const std::thread::id loaderThread;
    mutable std::mutex mutex;
    // Guarded by mutex.
    std::string pending;
    // Also guarded by mutex. CollectPluginReports looks plug-ins up here by name.
    std::map<std::string, std::string> reasons;
};

// What the report says about one plug-in, gathered from the loader's tables, the captured log
// lines and the file permissions. The path stays empty when neither the loader's record nor a
// known directory supplies one.
struct PluginReport {
    std::string name;
    std::string path;
    // "Loaded", "Failed" or "disabled".
    std::string status;
    // From the log lines LoadReasonSink paired up; set only when the status is "Failed".
    std::optional<std::string> reason;
    // From the loader's own error table, and copied whatever the status is.
    std::optional<std::string> error;
    std::vector<std::string> warnings;
};

// Checks the permission bits of the library and of the directory that directly holds it. Only the
// write bit for others counts, not the one for the group. A path that is missing or cannot be
// examined gives no warning.
std::vector<std::string> WritableWarnings(const std::string& pluginPath) {
    std::vector<std::string> warnings;
    const auto writableByOthers = [](const fs::path& path) {
        std::error_code error;
        // status follows symbolic links, so for a linked library the permissions are those of the
        // target.
        const fs::file_status status = fs::status(path, error);
        return !error && fs::exists(status) && (status.permissions() & fs::perms::others_write) != fs::perms::none;
    };
    const fs::path file(pluginPath);
    if (writableByOthers(file)) {
        warnings.push_back(file.string() + " is writable by others: anyone may replace this plug-in; run chmod o-w " +
                           file.string());
    }
    const fs::path directory = file.parent_path();
    // A bare file name has an empty parent path, for which there is nothing to check.
    if (!directory.empty() && writableByOthers(directory)) {
        warnings.push_back(directory.string() +
                           " is writable by others: anyone may add or replace plug-ins there; run chmod o-w " +
                           directory.string());
    }
    return warnings;
}

// Makes one entry for every name in the factory's plug-in list, in that order, including plug-ins
// that were disabled or never reached the loader's records. Call it after the factory has been
// created, when the loader's tables are filled. An empty directory means it is unknown.
std::vector<PluginReport> CollectPluginReports(const Core::PluginLoader& loader, const std::string& directory,
                                               const std::map<std::string, std::string>& reasons) {
    std::vector<PluginReport> reports;
    for (const std::string& name : CaptureFactory::GetCapturePluginList()) {
        PluginReport report;
        report.name = name;
        const auto record = loader.GetPluginRecords().find(name);
        const auto error = loader.GetPluginErrors().find(name);
        // Asked first, so that a disabled plug-in is shown as such and not as "Failed" for want of
        // a record.
        if (loader.IsDisabled(name)) {
            report.status = "disabled";
        } else if (record != loader.GetPluginRecords().end()) {
            report.status = record->second.status == Core::PluginStatus::Loaded ? "Loaded" : "Failed";
            report.path = record->second.path.string();
        } else {
            // The loading step threw before a record was made.
            report.status = "Failed";
        }
        // Without a path from the loader, the expected one is worked out from the directory and
        // the platform's library name, so that even a disabled or failed plug-in shows where its
        // library belongs.
        if (report.path.empty() && !directory.empty()) {
            report.path = (ioPath(directory) / GetPlatformModuleName(ioPath(name))).string();
        }
        const auto reason = reasons.find(name);
        if (report.status == "Failed" && reason != reasons.end()) report.reason = reason->second;
        if (error != loader.GetPluginErrors().end()) report.error = error->second;
        if (report.status != "disabled" && !report.path.empty()) report.warnings = WritableWarnings(report.path);
        reports.push_back(std::move(report));
    }
    return reports;
}

// One monitor the probe made, what it reported, and what went wrong.
struct MonitorReport {
    // "camera", "avchd" or "aggregator".
    std::string role;
    // The implementation name asked for; empty for the aggregator.
    std::string requested;
    // Stays empty until ReadMonitor has asked the monitor, and for good if that call fails.
    std::optional<std::string> implementation;
    std::vector<DeviceInfo> devices;
    // Set by MakeMonitor when creation fails, or by ReadMonitor when reading does. Run derives its
    // exit status from it.
    std::optional<std::string> error;
    // Holds a reference for as long as the report lives; null when creation failed.
    boost::intrusive_ptr<IDeviceMonitor> monitor;
};

// Calls make once and turns both an exception and a null result into the error text, so one
// monitor that cannot be made does not keep the others from being reported.
template <class Make>
MonitorReport MakeMonitor(std::string role, std::string requested, Make&& make) {
    MonitorReport report;
    report.role = std::move(role);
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
    // Without a monitor the error from MakeMonitor is already in place and must not be
    // overwritten.
    if (!report.monitor) return;
    try {
        report.implementation = report.monitor->GetImplementationName();
        // If this call throws, the implementation name read just before is kept and the device
        // list stays empty, so the report can still name the implementation that failed.
        report.devices = report.monitor->GetDeviceList(true);
    } catch (...) {
        report.error = CurrentExceptionText();
    }
}

// Any role other than "camera" and "avchd" is named as the aggregator, so a new role needs a
// branch here and a look at the role tests in MonitorJson and PrintEvent.
std::string MonitorTitle(const MonitorReport& report) {
    if (report.role == "camera") return "camera monitor '" + report.requested + "'";
    if (report.role == "avchd") return "AVCHD monitor '" + report.requested + "'";
    return "monitor aggregator";
}

// Run keeps pointers to the monitor entries in here, and observers and queued events refer to them
// too. Once those exist, the report must neither move nor have its cameraMonitors vector grow.
struct Report {
    std::optional<std::string> pluginDirectory;
    std::vector<PluginReport> plugins;
    // As the factory returned it, repeated names included; cameraMonitors holds one entry per
    // distinct name.
    std::vector<std::string> cameraImplementations;
    std::vector<MonitorReport> cameraMonitors;
    MonitorReport avchdMonitor;
    MonitorReport aggregator;
};

// Every kind other than AVCHD is reported as "camera", including any kind added later.
const char* KindText(DeviceKind kind) { return kind == DeviceKind::AVCHD ? "avchd" : "camera"; }

// An absent text becomes null instead of a left-out key, so readers of the JSON find the same keys
// in every report.
Json OptionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json DeviceJson(const DeviceInfo& device) {
    // nlohmann::json makes an object of a braced list only if each element is a pair that starts
    // with a string; otherwise the list becomes an array. The ordered type keeps the keys in the
    // order written.
    return Json{{"id", device.id}, {"name", device.name}, {"path", device.path}, {"kind", KindText(device.kind)}};
}

// A failed monitor still gets a "devices" array, normally empty, so "error" is what tells failure
// from a monitor that simply found no device. Only the aggregator lacks "requested".
Json MonitorJson(const MonitorReport& report) {
    Json devices = Json::array();
    for (const DeviceInfo& device : report.devices) devices.push_back(DeviceJson(device));
    Json json;
    if (report.role != "aggregator") json["requested"] = report.requested;
    json["implementation"] = OptionalText(report.implementation);
    json["devices"] = std::move(devices);
    json["error"] = OptionalText(report.error);
    return json;
}

Json ReportJson(const Report& report) {
    Json plugins = Json::array();
    for (const PluginReport& plugin : report.plugins) {
        plugins.push_back(Json{{"name", plugin.name},
                               {"path", plugin.path.empty() ? Json(nullptr) : Json(plugin.path)},
                               {"status", plugin.status},
                               {"reason", OptionalText(plugin.reason)},
                               {"error", OptionalText(plugin.error)},
                               {"warnings", plugin.warnings}});
    }
    Json cameraMonitors = Json::array();
    for (const MonitorReport& monitor : report.cameraMonitors) cameraMonitors.push_back(MonitorJson(monitor));
    return Json{{"schema_version", kJsonSchemaVersion},
                {"grabix_version", GRABIX_VERSION_STRING},
                {"plugin_directory", OptionalText(report.pluginDirectory)},
                {"plugins", std::move(plugins)},
                {"camera_monitor_implementations", report.cameraImplementations},
                {"camera_monitors", std::move(cameraMonitors)},
                {"avchd_monitor", MonitorJson(report.avchdMonitor)},
                {"aggregator", MonitorJson(report.aggregator)}};
}

// An indent of -1 puts the whole document on one line, as --follow needs for one object per line.
// The false argument leaves non-ASCII characters as they are instead of escaping them.
std::string DumpJson(const Json& json, int indent) {
    // Names and paths come from plug-ins and the file system: never let a byte
    // that is not UTF-8 abort the report.
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Writes `label: text`, indenting the further lines of a text that has several.
void PrintDetail(std::ostream& out, const std::string& label, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    // With the label "error", the text "a\nb" prints "    error: a" and then "      b". A line
    // break at the very end adds no empty line.
    while (std::getline(lines, line)) {
        out << (first ? "    " + label + ": " : "      ") << line << "\n";
        first = false;
    }
    // getline yields nothing for an empty text; the label is then printed alone, so the detail
    // does not vanish from the report.
    if (first) out << "    " << label << ":\n";
}

// Prints either the error or the device list, never both. The kind is shown only on request, which
// Run's report does for the aggregator, where both kinds can be mixed.
void PrintMonitorText(std::ostream& out, const std::string& title, const MonitorReport& report, bool withKind) {
    out << title;
    if (report.implementation) out << " (implementation " << *report.implementation << ")";
    if (report.error) {
        out << ":\n";
        PrintDetail(out, "error", *report.error);
        return;
    }
    out << ": " << report.devices.size() << (report.devices.size() == 1 ? " device" : " devices") << "\n";
    for (const DeviceInfo& device : report.devices) {
        out << "    " << device.id << "  " << device.name << "  " << device.path;
        if (withKind) out << "  (" << KindText(device.kind) << ")";
        out << "\n";
    }
}

void PrintReportText(std::ostream& out, const Report& report) {
    out << "Grabix " << GRABIX_VERSION_STRING << "\n";
    out << "Plug-in directory: " << (report.pluginDirectory ? *report.pluginDirectory : "(unknown)") << "\n";
    out << "Plug-ins:\n";
    // A first pass finds the longest name, so the status column lines up: with names of 2 and 4
    // characters, both are padded to 4.
    std::size_t nameWidth = 0;
    for (const PluginReport& plugin : report.plugins) nameWidth = std::max(nameWidth, plugin.name.size());
    for (const PluginReport& plugin : report.plugins) {
        // setw applies to the next item only, but std::left stays in force on the stream, hence
        // std::right at the end of the line. The width 8 is the length of "disabled", the longest
        // status.
        out << "  " << std::left << std::setw(static_cast<int>(nameWidth)) << plugin.name << "  " << std::setw(8)
            << plugin.status << "  " << plugin.path << std::right << "\n";
        if (plugin.reason) PrintDetail(out, "reason", *plugin.reason);
        if (plugin.error) PrintDetail(out, "error", *plugin.error);
        for (const std::string& warning : plugin.warnings) PrintDetail(out, "warning", warning);
    }
    out << "Camera monitor implementations: "
        << Core::Utils::Join(report.cameraImplementations, ", ", [](const std::string& name) { return name; })
        << "\n";
    for (const MonitorReport& monitor : report.cameraMonitors) {
        PrintMonitorText(out, "Camera monitor " + monitor.requested, monitor, false);
    }
    PrintMonitorText(out, "AVCHD monitor " + report.avchdMonitor.requested, report.avchdMonitor, false);
    PrintMonitorText(out, "Aggregated devices", report.aggregator, true);
}

// One device arrival or removal, as an observer saw it.
struct DeviceEvent {
    // Either "arrived" or "removed"; printed as it stands in both output formats.
    std::string event;
    std::chrono::system_clock::time_point time;
    // Points into the Report that Run owns, which therefore has to outlive every queued event.
    const MonitorReport* monitor;
    // A copy, because the event is printed on another thread after the observer's callback has
    // returned.
    DeviceInfo device;
};

// Hands events and the stop request from the monitors' and the signal thread
// to the main thread, which alone writes to stdout.
class EventQueue {
public:
    void Push(DeviceEvent event) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::move(event));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // mutex that is still held.
        changed.notify_one();
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Never reset: from here on Wait returns without blocking.
            stopped = true;
        }
        changed.notify_one();
    }

    // Waits until events are queued, a stop is requested or `deadline` (none:
    // no limit) passes; returns the queued events, empty when it is time to end.
    std::deque<DeviceEvent> Wait(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        // Testing the state covers both wake-ups without a cause and events pushed before Wait was
        // called, whose notification nobody received.
        const auto ready = [this] { return stopped || !events.empty(); };
        if (deadline) {
            changed.wait_until(lock, *deadline, ready);
        } else {
            changed.wait(lock, ready);
        }
        // Takes the whole queue at once. After a stop with events still queued, this call returns
        // them and only the next one comes back empty, so nothing queued before the stop is
        // dropped.
        return std::exchange(events, {});
    }

    // The events queued so far, without waiting.
    std::deque<DeviceEvent> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(events, {});
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    std::deque<DeviceEvent> events;
    bool stopped = false;
};

// Runs on whatever thread a monitor notifies from, so it only copies the change into the queue and
// leaves printing to the main thread. The queue and the report entry are held by reference and
// must outlive the observer.
class FollowObserver : public IDeviceMonitorObserver {
public:
    FollowObserver(EventQueue& queue, const MonitorReport& monitor) : queue(queue), monitor(monitor) {}
    ~FollowObserver() override = default;

    void OnDeviceArrived(IDeviceMonitor& /*source*/, const DeviceInfo& device) override {
        // The time is taken here and not when printing, so a delay in the queue does not shift it.
        // Only the address of the report entry is passed on: the main thread may be filling that
        // entry in ReadMonitor at this moment.
        queue.Push({"arrived", std::chrono::system_clock::now(), &monitor, device});
    }
    void OnDeviceRemoved(IDeviceMonitor& /*source*/, const DeviceInfo& device) override {
        queue.Push({"removed", std::chrono::system_clock::now(), &monitor, device});
    }

private:
    EventQueue& queue;
    const MonitorReport& monitor;
};

// Turns SIGINT and SIGTERM into a stop request. Construct it before any other
// thread starts: the signals are blocked in this thread, so every thread made
// later (those of plug-ins too) inherits the mask, and only the watcher's own
// thread receives them, through sigwait.
class SignalWatcher {
public:
    explicit SignalWatcher(EventQueue& queue) {
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        // Must come before the thread is started: sigwait needs the signals blocked in the waiting
        // thread too, and the watcher inherits this mask.
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        watcher = std::thread([this, &queue] {
            int received = 0;
            // Waits for one signal only. The thread ends after it, and later ones stay blocked.
            sigwait(&signals, &received);
            queue.Stop();
        });
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    ~SignalWatcher() {
        // Wakes the watcher when no signal came; when one did, the watcher has
        // ended already and this signal goes nowhere.
        pthread_kill(watcher.native_handle(), SIGTERM);
        // The watcher calls queue.Stop() in this case as well, so the queue has to exist until the
        // join is done; Run declares it before the watcher.
        watcher.join();
    }

private:
    // Read by the watcher thread through this, so the object must stay at its address; Run
    // constructs it in place with emplace.
    sigset_t signals;
    std::thread watcher;
};

// Formats a time as UTC with milliseconds. 1500 ms after the epoch gives 1 whole second and 1500 %
// 1000 = 500, printed as "1970-01-01T00:00:01.500Z".
std::string TimeText(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::ostringstream out;
    // Padding with zeros matters for small remainders: 5 ms must read ".005", not ".5".
    out << text << "." << std::setw(3) << std::setfill('0') << millis << "Z";
    return out.str();
}

// Called on the main thread after ReadMonitor has run, so the implementation name is settled by
// then; it is null in the JSON if reading failed.
void PrintEvent(const DeviceEvent& event, bool json) {
    const MonitorReport& monitor = *event.monitor;
    if (json) {
        Json line{{"event", event.event}, {"time", TimeText(event.time)}, {"monitor", monitor.role}};
        if (monitor.role != "aggregator") line["requested"] = monitor.requested;
        line["implementation"] = OptionalText(monitor.implementation);
        line["device"] = DeviceJson(event.device);
        // endl flushes after each event, so a program reading through a pipe sees it at once.
        std::cout << DumpJson(line, -1) << std::endl;
        return;
    }
    std::cout << TimeText(event.time) << "  " << event.event << "  " << MonitorTitle(monitor) << ": "
              << event.device.id << "  " << event.device.name << "  " << event.device.path << std::endl;
}

// The observers subscribed with --follow. Ends every subscription, waiting
// for notifications in flight, before the observers are destroyed.
class Subscriptions {
public:
    Subscriptions() = default;
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;
    ~Subscriptions() { Clear(); }

    // Needs a report whose monitor is not null; Run checks that before calling.
    void Add(EventQueue& queue, const MonitorReport& monitor) {
        // The entry is stored before subscribing, so Clear also covers it if Subscribe throws. The
        // observer lives on the heap, which keeps its address valid when the vector grows.
        entries.push_back({monitor.monitor, std::make_unique<FollowObserver>(queue, monitor)});
        monitor.monitor->Subscribe(entries.back().observer.get());
    }

    void Clear() {
        // All subscriptions end before any observer is destroyed. A second call finds no entries
        // and does nothing, so the destructor may follow the explicit Clear in Run.
        for (Entry& entry : entries) entry.monitor->UnsubscribeAndWait(entry.observer.get());
        entries.clear();
    }

private:
    struct Entry {
        // A reference of its own, so the monitor is still there when Clear unsubscribes from it.
        boost::intrusive_ptr<IDeviceMonitor> monitor;
        std::unique_ptr<FollowObserver> observer;
    };
    std::vector<Entry> entries;
};

// Prints queued events as they come until a stop is requested or the follow
// time is over.
void Follow(EventQueue& queue, const Options& options) {
    // Left out with --json, where each line on stdout has to be a JSON object.
    if (!options.json) {
        std::ostringstream limit;
        if (options.followSeconds) {
            limit << "for " << *options.followSeconds << " s";
        } else {
            limit << "until Ctrl-C";
        }
        std::cout << "Following device changes " << limit.str() << ":" << std::endl;
    }
    // Fixed once before the loop, so SECONDS counts from the start of following and arriving
    // events do not extend it. The steady clock keeps changes of the system time from moving it.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.followSeconds) {
        deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(*options.followSeconds));
    }
    for (;;) {
        const std::deque<DeviceEvent> events = queue.Wait(deadline);
        // Wait returns nothing only after a stop or past the deadline, so an empty batch is the
        // signal to end.
        if (events.empty()) return;
        for (const DeviceEvent& event : events) PrintEvent(event, options.json);
    }
}

void ConfigureLogging(const char* program, bool verbose) {
    google::InitGoogleLogging(program);
    // Set in both modes: glog drops messages below this level before they reach any sink, and
    // LoadReasonSink depends on them.
    FLAGS_minloglevel = google::GLOG_INFO;
    if (verbose) {
        FLAGS_logtostderr = true;
        return;
    }
    // The loader's lines still reach LoadReasonSink, but neither stderr nor
    // log files.
    FLAGS_logtostderr = false;
    FLAGS_stderrthreshold = google::GLOG_FATAL;
    for (google::LogSeverity severity = 0; severity < google::NUM_SEVERITIES; ++severity) {
        // Called once per severity, since glog keeps a separate log destination for each.
        google::SetLogDestination(severity, "");
    }
}

// The order of the steps matters: block the signals before any thread starts, set up logging and
// the loader before the factory is created, then make, subscribe to and read the monitors. The
// locals are declared so that their destruction in reverse order ends the users of an object
// before the object itself.
int Run(const Options& options, const char* program) {
    // Declared first and so destroyed last, because the signal watcher and the observers hold
    // references to it.
    EventQueue queue;
    std::optional<SignalWatcher> signalWatcher;
    // Without --follow no signal is blocked, and Ctrl-C ends the probe in the usual way.
    if (options.follow) signalWatcher.emplace(queue);

    ConfigureLogging(program, options.verbose);
    Core::PluginLoader& loader = Core::PluginLoader::Instance();
    // The directory and the disabled names have to reach the loader before CaptureFactory::Create,
    // which uses it to load the plug-ins.
    if (options.pluginDirectory) loader.SetPluginDirectory(*options.pluginDirectory);
    for (const std::string& name : options.disabled) loader.SetDisabled(name, true);

    LoadReasonSink reasonSink(std::this_thread::get_id());
    google::AddLogSink(&reasonSink);
    boost::intrusive_ptr<ICaptureFactory> factory;
    try {
        factory = CaptureFactory::Create();
    } catch (...) {
        // glog keeps only the pointer, so the sink has to be removed on this path too before
        // reasonSink is destroyed.
        google::RemoveLogSink(&reasonSink);
        std::cerr << "grabix-probe: the capture factory could not be created: " << CurrentExceptionText()
                  << "\nRun with --verbose to see the loader's log, and --disable the plug-in it names.\n";
        return kExitFailure;
    }
    google::RemoveLogSink(&reasonSink);

    Report report;
    report.pluginDirectory = options.pluginDirectory;
    // Not knowing the default directory is no failure: the report shows it as unknown, and
    // plug-ins without a path from the loader are listed without one.
    if (!report.pluginDirectory) {
        try {
            report.pluginDirectory = GetLibraryPath(SysPaths::LibraryDirectory).string();
        } catch (...) {
            std::cerr << "grabix-probe: the default plug-in directory is unknown: " << CurrentExceptionText()
                      << "; give it with --plugin-dir\n";
        }
    }
    report.plugins = CollectPluginReports(loader, report.pluginDirectory.value_or(""), reasonSink.Reasons());
    report.cameraImplementations = factory->GetCameraMonitorImplementationList();

    // Every monitor is made, and with --follow subscribed to, before any is
    // read: a change between the listing and the subscription is not lost.
    std::set<std::string> seen;
    for (const std::string& name : report.cameraImplementations) {
        // A name the factory lists twice gets one monitor, at the place of its first appearance.
        if (!seen.insert(name).second) continue;
        report.cameraMonitors.push_back(
            MakeMonitor("camera", name, [&factory, &name] { return factory->CreateCameraMonitor(name); }));
    }
    report.avchdMonitor = MakeMonitor("avchd", Proc::ImplNames::DEFAULT,
                                      [&factory] { return factory->CreateAVCHDMonitor(Proc::ImplNames::DEFAULT); });
    report.aggregator =
        MakeMonitor("aggregator", "", [&factory] { return factory->CreateDeviceMonitorAggregator(factory); });

    // Collected only now that cameraMonitors is complete, since a later push_back could move its
    // elements and leave these pointers, and those held by observers, dangling.
    std::vector<MonitorReport*> monitors;
    for (MonitorReport& monitor : report.cameraMonitors) monitors.push_back(&monitor);
    monitors.push_back(&report.avchdMonitor);
    monitors.push_back(&report.aggregator);

    // Declared after queue and report, so that on an early return the subscriptions end while both
    // still exist.
    Subscriptions subscriptions;
    if (options.follow) {
        for (MonitorReport* monitor : monitors) {
            if (monitor->monitor) subscriptions.Add(queue, *monitor);
        }
    }
    // With the subscriptions already active, a device that arrives during the listing can show up
    // both in the report and as an event.
    for (MonitorReport* monitor : monitors) ReadMonitor(*monitor);

    if (options.json) {
        std::cout << DumpJson(ReportJson(report), options.follow ? -1 : 2) << std::endl;
    } else {
        PrintReportText(std::cout, report);
    }

    int status = kExitSuccess;
    for (const MonitorReport* monitor : monitors) {
        if (!monitor->error) continue;
        std::cerr << "grabix-probe: the " << MonitorTitle(*monitor) << " failed: " << *monitor->error
                  << "\nRun with --verbose to see what the plug-ins logged, or --disable the plug-in that provides it.\n";
        // Only remembered, not returned: the other monitors can still be followed, and the status
        // is handed back at the end.
        status = kExitFailure;
    }
    bool pluginFailed = false;
    if (options.strict) {
        for (const PluginReport& plugin : report.plugins) {
            if (plugin.status != "Failed") continue;
            std::cerr << "grabix-probe: --strict: the plug-in " << plugin.name << " failed to load: "
                      << plugin.reason.value_or(plugin.error.value_or("its library " + plugin.path + " was not loaded"))
                      << "\nFix or remove the library, or --disable " << plugin.name << ".\n";
            pluginFailed = true;
        }
    }
    // A plug-in failure under --strict ends the run here, after the report but without following,
    // unlike a failed monitor.
    if (pluginFailed) return kExitFailure;
    if (options.follow) {
        Follow(queue, options);
        // Observers must not be called once they are gone: end the
        // subscriptions, then print what notifications in flight queued.
        subscriptions.Clear();
        for (const DeviceEvent& event : queue.Take()) PrintEvent(event, options.json);
    }
    return status;
}

}  // namespace

// The command line is settled before Run starts threads or logging, so a usage error has nothing
// to undo. An empty result means that --help or --version was answered, which counts as success.
int main(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = ParseCommandLine(argc, argv);
    } catch (const UsageError& error) {
        std::cerr << "grabix-probe: " << error.what() << "\n" << kHint << "\n";
        return kExitUsage;
    }
    if (!options) return kExitSuccess;
    return Run(*options, argv[0]);
}

// Gathering the probe's report from the loader's records and the monitors.
#include "tools/grabix-probe/Report.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/get_error_info.hpp>

#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"
#include "interfaces/IImportSession.h"
#include "interfaces/PluginAbiRecord.h"
#include "interfaces/Version.h"

namespace Vornet::Grabix::Probe {
namespace {

namespace fs = std::filesystem;

// Returns up to two warnings for a plug-in, one for the file and one for its directory, and an
// empty list when neither can be written by others. It only looks at permission bits and changes
// nothing.
std::vector<std::string> WritableWarnings(const std::string& pluginPath) {
    std::vector<std::string> warnings;
#if defined(_WIN32)
    // Who may write a file on Windows is in its ACL, which the permission bits
    // std::filesystem shows there do not tell: no warning is given.
    static_cast<void>(pluginPath);
    return warnings;
#endif
    // The error_code overload keeps a path that cannot be examined from throwing; such a path
    // gives no warning. The exists test matters because a status for a missing file carries
    // perms::unknown, whose bits include others_write. Mode 0666 triggers a warning, 0664 does
    // not: group write is not considered.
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
    // The directory is checked as well, since whoever can write there can swap a file that is
    // itself write-protected. A bare file name has an empty parent path and skips this check.
    const fs::path directory = file.parent_path();
    if (!directory.empty() && writableByOthers(directory)) {
        warnings.push_back(directory.string() +
                           " is writable by others: anyone may add or replace plug-ins there; run chmod o-w " +
                           directory.string());
    }
    return warnings;
}

// The entry point every capture plug-in exports.
const std::string kEntryPoint = "Registrator";

// The symbol that "undefined symbol: NAME[, version V]" names in `text`.
std::string UndefinedSymbol(const std::string& text) {
    // For "undefined symbol: foo, version V1" the search starts at "foo" and stops at the comma,
    // giving "foo". Without the marker the result is empty, which Explain reads as "no symbol
    // named".
    const std::string marker = "undefined symbol: ";
    const std::size_t start = text.find(marker);
    if (start == std::string::npos) return {};
    const std::size_t from = start + marker.size();
    const std::size_t end = text.find_first_of(", \n", from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Sorts out a Failed plug-in's reason. The texts matched are those of the
// loader (its scan and ABI check) and of glibc's dynamic loader.
void Explain(PluginReport& report) {
    // The caller must have set `reason`, which is dereferenced unchecked, and should have settled
    // `path`, which two explanations quote. The branches below run from the most specific text to
    // the least, and the first match decides.
    const std::string& reason = *report.reason;
    const std::string symbol = UndefinedSymbol(reason);
    std::error_code error;
    if (reason.find("the isolated scan") != std::string::npos) {
        // Tested first, so a reason that mentions the isolated scan gets this kind even when it
        // also names an undefined symbol or the ABI record.
        report.failureKind = FailureKind::IsolatedScan;
        report.explanation =
            "loading it in a helper process failed, so the probe did not load it; "
            "--no-isolated-scan would load it here, where the same fault would hit the probe";
    } else if (reason.find("Grabix interface version") != std::string::npos ||
               reason.find(GRABIX_PLUGIN_ABI_RECORD_NAME) != std::string::npos) {
        report.failureKind = FailureKind::AbiMismatch;
        report.explanation =
            std::string("its ABI record does not fit this Grabix: rebuild the plug-in against Grabix ") +
            GRABIX_VERSION_STRING + " with GRABIX_PLUGIN";
    } else if (symbol == kEntryPoint && reason.find("cannot open library") == std::string::npos) {
        // dlsym's text: the library opened; dlopen's would say it could not.
        report.failureKind = FailureKind::MissingEntryPoint;
        // When the text says the library could not be opened, an undefined kEntryPoint falls
        // through to the UnresolvedSymbol branch instead.
        report.explanation = "the library opened, but it exports no entry point " + kEntryPoint +
                             ": it is not a Grabix capture plug-in, or its entry point was not defined with "
                             "GRABIX_PLUGIN (C linkage, default visibility)";
    } else if (!symbol.empty()) {
        report.failureKind = FailureKind::UnresolvedSymbol;
        report.explanation = "the library cannot be opened: it needs the symbol " + symbol +
                             ", which neither it nor the libraries it links define (it was built against other "
                             "versions of them); rebuild it, or list what is missing with: ldd -r " +
                             report.path;
    } else if (!report.path.empty() && !fs::exists(report.path, error)) {
        // The disk is consulted only after no text matched. The error_code overload of exists
        // keeps a file system error from throwing out of the report.
        report.failureKind = FailureKind::MissingFile;
        report.explanation = "there is no library file at " + report.path;
    } else {
        // No explanation is set here, so the loader's reason stands alone in the report.
        report.failureKind = FailureKind::Other;
    }
}

// Merges what the loader keeps under one name in its records, errors and failures with what the
// probe reads from the library file. `directory` may be empty, in which case a plug-in without a
// recorded path keeps an empty one.
PluginReport MakePluginReport(const Core::PluginLoader& loader, const std::string& name, const std::string& directory) {
    PluginReport report;
    report.name = name;
    // The three lookups are independent: a name may be in one map and absent from another, so each
    // iterator is compared with its own end before use.
    const auto record = loader.GetPluginRecords().find(name);
    const auto error = loader.GetPluginErrors().find(name);
    const auto failure = loader.GetPluginFailures().find(name);
    if (loader.IsDisabled(name)) {
        // Disabled is tested before the record, so a disabled plug-in is shown as such even if the
        // loader has a record of it.
        report.state = PluginState::Disabled;
    } else if (record != loader.GetPluginRecords().end()) {
        // Every status other than Loaded counts as Failed.
        report.state = record->second.status == Core::PluginStatus::Loaded ? PluginState::Loaded : PluginState::Failed;
        report.path = record->second.path.string();
    } else {
        // The loading step threw before a record was made.
        report.state = PluginState::Failed;
    }
    // A recorded path takes precedence; the composed one only fills a gap. This must come before
    // Explain, which tests the path for a missing file and prints it in its hints.
    if (report.path.empty() && !directory.empty()) {
        report.path = (ioPath(directory) / GetPlatformModuleName(ioPath(name))).string();
    }
    if (report.state == PluginState::Failed && failure != loader.GetPluginFailures().end()) {
        report.reason = failure->second;
        Explain(report);
    }
    // Copied whatever the state: a Loaded plug-in can carry an error too, and ReportStrictFailures
    // relies on that to catch an entry point that threw.
    if (error != loader.GetPluginErrors().end()) report.error = error->second;
    // A disabled plug-in keeps its path, but its ABI record and permissions are not looked at.
    if (report.state != PluginState::Disabled && !report.path.empty()) {
        report.abi = ReadLoadedAbiRecord(report.path);
        report.warnings = WritableWarnings(report.path);
    }
    return report;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new enumerator lacks a text.
const char* ToText(FailureKind kind) {
    switch (kind) {
        case FailureKind::None:
            return "";
        case FailureKind::MissingFile:
            return "missing-file";
        case FailureKind::UnresolvedSymbol:
            return "unresolved-symbol";
        case FailureKind::MissingEntryPoint:
            return "missing-entry-point";
        case FailureKind::AbiMismatch:
            return "abi-mismatch";
        case FailureKind::IsolatedScan:
            return "isolated-scan";
        case FailureKind::Other:
            return "other";
    }
    // Reached only by a value outside the enumerators, as are the final returns of the next two
    // overloads.
    return "other";
}

// The longest text, "disabled", has eight characters; the text report's state column is set to
// that width, so a longer one would break the alignment.
const char* ToText(PluginState state) {
    switch (state) {
        case PluginState::Loaded:
            return "Loaded";
        case PluginState::Failed:
            return "Failed";
        case PluginState::Disabled:
            return "disabled";
    }
    return "Failed";
}

const char* ToText(MonitorRole role) {
    switch (role) {
        case MonitorRole::Camera:
            return "camera";
        case MonitorRole::Avchd:
            return "avchd";
        case MonitorRole::Aggregator:
            return "aggregator";
    }
    return "aggregator";
}

// Returns a string rather than a literal because the fallback is built at run time: an unlisted
// kind with the value 7 becomes "unknown (7)".
std::string ToText(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Camera:
            return "camera";
        case DeviceKind::AVCHD:
            return "avchd";
    }
    return "unknown (" + std::to_string(static_cast<std::int32_t>(kind)) + ")";
}

// The pointers lead into this report. They dangle once cameraMonitors grows or the report goes
// away, so call this only after all camera monitors have been added.
std::vector<MonitorReport*> Report::Monitors() {
    std::vector<MonitorReport*> monitors;
    for (MonitorReport& monitor : cameraMonitors) monitors.push_back(&monitor);
    monitors.push_back(&avchdMonitor);
    monitors.push_back(&aggregator);
    return monitors;
}

// The read-only twin; keep its order the same as that of the overload above.
std::vector<const MonitorReport*> Report::Monitors() const {
    std::vector<const MonitorReport*> monitors;
    for (const MonitorReport& monitor : cameraMonitors) monitors.push_back(&monitor);
    monitors.push_back(&avchdMonitor);
    monitors.push_back(&aggregator);
    return monitors;
}

// The requested name goes in unescaped, so a caller that prints the title as text has to escape
// it, as TextEvent does.
std::string MonitorTitle(const MonitorReport& report) {
    switch (report.role) {
        case MonitorRole::Camera:
            return "camera monitor '" + report.requested + "'";
        case MonitorRole::Avchd:
            return "AVCHD monitor '" + report.requested + "'";
        case MonitorRole::Aggregator:
            break;
    }
    return "monitor aggregator";
}

std::string CurrentExceptionText() {
    try {
        // Rethrows the exception being handled in order to sort it by type. With none in flight
        // this statement ends the program through std::terminate.
        throw;
    } catch (const boost::exception& error) {
        // boost::exception is caught before std::exception because an exception can derive from
        // both, and the attached ErrorDescription would be lost in the other handler.
        if (const std::string* description = boost::get_error_info<ErrorDescription>(error)) return *description;
        return boost::diagnostic_information(error);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        // Takes whatever derives from neither base, for example a thrown int.
        return boost::current_exception_diagnostic_information();
    }
}

std::vector<PluginReport> CollectPluginReports(const Core::PluginLoader& loader, const std::string& directory,
                                               const std::vector<std::string>& searchDirectories) {
    std::vector<PluginReport> reports;
    const std::vector<std::string>& builtIn = CaptureFactory::GetCapturePluginList();
    // Each built-in name gets a report, even when the loader has no record of it.
    for (const std::string& name : builtIn) reports.push_back(MakePluginReport(loader, name, directory));

    // Further plug-ins: recorded names beyond the built-in list, in the order
    // the loader took them (search directory, then name).
    std::vector<std::pair<std::size_t, std::string>> further;
    for (const auto& [name, record] : loader.GetPluginRecords()) {
        if (std::find(builtIn.begin(), builtIn.end(), name) != builtIn.end()) continue;
        const std::string parent =
            record.path.empty() ? std::string() : fs::path(record.path.string()).parent_path().string();
        // A parent that matches no search directory gets the index one past the last. With
        // directories /a and /b, a plug-in in /b gets 1 and one from elsewhere gets 2, so it sorts
        // to the end.
        const auto at = std::find(searchDirectories.begin(), searchDirectories.end(), parent);
        further.emplace_back(static_cast<std::size_t>(at - searchDirectories.begin()), name);
    }
    // Pairs compare by index first and by name second, which yields the promised order.
    std::sort(further.begin(), further.end());
    for (const auto& entry : further) reports.push_back(MakePluginReport(loader, entry.second, ""));
    return reports;
}

MonitorReport MakeMonitor(MonitorRole role, std::string requested,
                          const std::function<boost::intrusive_ptr<IDeviceMonitor>()>& make) {
    MonitorReport report;
    report.role = role;
    report.requested = std::move(requested);
    try {
        report.monitor = make();
        // Without this a null handle would leave no error, ReadMonitor would skip it, and the
        // report would show a monitor with 0 devices.
        if (!report.monitor) report.error = "the creator returned no monitor";
    } catch (...) {
        report.error = CurrentExceptionText();
    }
    return report;
}

// Without a monitor the error left by MakeMonitor stays untouched.
void ReadMonitor(MonitorReport& report) {
    if (!report.monitor) return;
    try {
        // Stored before the devices are listed, so the implementation name survives when
        // GetDeviceList throws.
        report.implementation = report.monitor->GetImplementationName();
        report.devices = report.monitor->GetDeviceList(true);
    } catch (...) {
        report.error = CurrentExceptionText();
    }
}

namespace {

// The default session of `initializer`'s kind for `device`, as `Session`;
// throws std::runtime_error when the factory's session is of another kind.
template <class Session>
boost::intrusive_ptr<Session> SessionFor(const ICaptureFactory& factory, const DeviceInfo& device) {
    CaptureSessionInitializer initializer;
    initializer.sources = std::make_shared<const std::vector<std::shared_ptr<const ICaptureSource>>>(
        std::vector<std::shared_ptr<const ICaptureSource>>{MakeCaptureSource(device)});
    // The cast gives null for a session of another type as well as for a null session; both end in
    // the exception below, which ReadDetails turns into the device's error.
    const auto session =
        boost::dynamic_pointer_cast<Session>(factory.CreateCaptureSession(initializer, Proc::ImplNames::DEFAULT));
    if (!session) throw std::runtime_error("the default session for this device is not of the expected kind");
    return session;
}

// Calls `read` once per device with that device's own details slot. The try sits inside the loop,
// so one failing device does not keep the rest from being read.
template <class Read>
void ReadDetails(MonitorReport& report, Read&& read) {
    // Drops earlier details and sizes the list to match, so that details[i] belongs to devices[i].
    report.details.assign(report.devices.size(), DeviceDetails{});
    for (std::size_t i = 0; i < report.devices.size(); ++i) {
        try {
            read(report.devices[i], report.details[i]);
        } catch (...) {
            report.details[i].error = CurrentExceptionText();
        }
    }
}

}  // namespace

void ReadRecordings(const ICaptureFactory& factory, MonitorReport& report) {
    ReadDetails(report, [&factory](const DeviceInfo& device, DeviceDetails& details) {
        // Totals are gathered locally and stored after the loop, so an exception midway leaves no
        // partial count. Recordings of 100 and 250 bytes give count 2 and 350 bytes; an empty list
        // gives a stored count of 0, distinct from "not asked".
        DeviceDetails::Recordings recordings;
        for (const Recording& recording : SessionFor<IImportSession>(factory, device)->GetRecordings()) {
            ++recordings.count;
            recordings.bytes += recording.bytes;
        }
        details.recordings = recordings;
    });
}

void ReadFormats(const ICaptureFactory& factory, MonitorReport& report) {
    ReadDetails(report, [&factory](const DeviceInfo& device, DeviceDetails& details) {
        // An empty list is stored too, which the text report prints as "none"; an unset one prints
        // nothing.
        details.formats = SessionFor<ICameraSession>(factory, device)->GetFormats();
    });
}

}  // namespace Vornet::Grabix::Probe

// grabix-import: imports an AVCHD camcorder card's recordings into a folder,
// verified and resumable, through the factory's "AVCHD" import session.
#include <filesystem>
#include <optional>
#include <system_error>

#include <boost/exception/get_error_info.hpp>

#include "Arguments.h"
#include "CaptureFactory/CaptureFactory.h"
#include "foundation/Mutex.h"
#include "foundation/SysPaths.h"
#include "Report.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Output.h"
#include "tools/common/Process.h"
#include "tools/common/Signals.h"
#include "tools/common/Tool.h"

namespace Vornet::Grabix::ImportTool {

namespace {

namespace fs = std::filesystem;

std::string DescriptionOf(const CaptureException& error) {
    const std::string* text = boost::get_error_info<ErrorDescription>(error);
    return text ? *text : error.what();
}

// Keeps the session's latest progress and end for the main thread, which
// prints them (observers run on the session's thread).
class Relay final : public ICaptureSessionObserver {
public:
    void OnSessionProgress(ICaptureSession&, const SessionProgress& progress) override {
        MutexLock lock(mutex);
        latest = progress;
    }
    SessionProgress Latest() {
        MutexLock lock(mutex);
        return latest;
    }

private:
    Mutex mutex;
    SessionProgress latest GRABIX_GUARDED_BY(mutex);
};

// SOURCE as a device: a folder is taken as a mount point; anything else must
// be the id of a device the AVCHD monitor reports. Throws CaptureException.
std::optional<DeviceInfo> FindSource(ICaptureFactory& factory, const std::string& source, std::string& error) {
    std::error_code code;
    const fs::path folder = Tools::PathFromUtf8(source);
    if (fs::is_directory(folder, code)) {
        DeviceInfo device;
        device.id = source;
        const fs::path absolute = fs::absolute(folder, code).lexically_normal();
        device.path = Tools::PathToUtf8(absolute);
        // A card's root (M:\ on Windows, / on Linux) has no name of its own.
        device.name = absolute.has_filename() ? Tools::PathToUtf8(absolute.filename()) : device.path;
        device.kind = DeviceKind::AVCHD;
        return device;
    }
    auto monitor = factory.CreateAVCHDMonitor("AVCHD");
    std::string ids;
    for (const DeviceInfo& device : monitor->GetDeviceList(true)) {
        if (device.id == source) return device;
        ids += (ids.empty() ? "" : ", ") + device.id + " (" + device.path + ")";
    }
    error =
        "'" + source + "' is neither a folder nor an AVCHD device id; " +
        (ids.empty() ? "no AVCHD card is mounted now. Give the card's " + std::string(kCardFolder) + "."
                     : "mounted AVCHD cards: " + ids + ". Give the card's " + kCardFolder + " or one of those ids.");
    return std::nullopt;
}

Tools::ExitCode Run(int argc, char** argv) {
    // Before any thread: the plug-ins' threads inherit the blocked signals.
    Tools::StopSignals stopSignals;
    const Arguments arguments = ParseArguments(argc, argv);
    if (Tools::AnswerHelpOrVersion(arguments.help, arguments.version, "grabix-import", HelpText)) {
        return Tools::ExitCode::Done;
    }
    Tools::ConfigureToolLogging(argv[0]);
    auto factory = CaptureFactory::Create();
    std::string error;
    boost::intrusive_ptr<IImportSession> session;
    try {
        const std::optional<DeviceInfo> device = FindSource(*factory, arguments.source, error);
        if (!device) {
            Tools::StandardError().Write("grabix-import: " + error + "\n");
            return Tools::ExitCode::Failed;
        }
        CaptureSessionInitializer initializer;
        initializer.sources = std::make_shared<const CaptureSourceList>(CaptureSourceList{MakeCaptureSource(*device)});
        initializer.destination = arguments.destination;
        if (!arguments.verify.empty()) initializer.options["verify"] = arguments.verify;
        if (!arguments.recordings.empty()) initializer.options["recordings"] = arguments.recordings;
        session = boost::dynamic_pointer_cast<IImportSession>(factory->CreateCaptureSession(initializer, "AVCHD"));
        if (!session) {
            Tools::StandardError().Write(
                "grabix-import: the \"AVCHD\" session is not an import session; is the GrabixCamcorder plug-in "
                "installed beside " +
                GetPlatformModuleName("GrabixFoundation").string() + "?\n");
            return Tools::ExitCode::Failed;
        }
        if (arguments.list) {
            PrintRecordings(session->GetRecordings(), arguments.json);
            return Tools::ExitCode::Done;
        }
        session->Start();
    } catch (const CaptureException& failure) {
        Tools::StandardError().Write("grabix-import: " + DescriptionOf(failure) + "\n");
        return Tools::ExitCode::Failed;
    }

    Relay relay;
    session->Subscribe(&relay);
    ImportReport report(arguments.json);
    // Polled often, so that Ctrl-C stops the session soon after it arrives.
    Tools::WaitForSessionEnd(*session, stopSignals, 20, [&] { report.Progress(relay.Latest()); });
    session->UnsubscribeAndWait(&relay);
    const SessionState state = session->GetState();
    report.Ended(session->GetProgress(), state, session->GetDescription());
    return state == SessionState::Completed ? Tools::ExitCode::Done : Tools::ExitCode::Failed;
}

}  // namespace

}  // namespace Vornet::Grabix::ImportTool

int main(int argc, char** argv) {
    return Vornet::Grabix::Tools::RunTool("grabix-import",
                                          [argc, argv] { return Vornet::Grabix::ImportTool::Run(argc, argv); });
}

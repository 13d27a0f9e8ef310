// grabix-capture: lists a camera's formats, or streams its frames into a
// folder as one file each, through the factory's camera session ("V4L2" on
// Linux, "MediaFoundation" on Windows).
#include <filesystem>
#include <optional>
#include <system_error>

#include <boost/exception/get_error_info.hpp>

#include "Arguments.h"
#include "CaptureFactory/CaptureFactory.h"
#include "FrameFile.h"
#include "FrameWriter.h"
#include "Report.h"
#include "interfaces/CaptureSource.h"
#include "interfaces/ICameraSession.h"
#include "foundation/SysPaths.h"
#include "tools/common/CommandLine.h"
#include "tools/common/Output.h"
#include "tools/common/Process.h"
#include "tools/common/Signals.h"
#include "tools/common/Tool.h"

namespace Vornet::Grabix::CaptureTool {

namespace {

namespace fs = std::filesystem;

// The camera monitor and session implementation, and whether a camera is
// also named by a device node (a path) that the monitor may not list.
// GrabixCamera registers them under the platform's camera API.
#if defined(_WIN32)
constexpr const char* kCameraImplementation = "MediaFoundation";
constexpr bool kDeviceNodes = false;
#else
constexpr const char* kCameraImplementation = "V4L2";
constexpr bool kDeviceNodes = true;
#endif

const std::string& CameraImplementation() {
    static const std::string name = kCameraImplementation;
    return name;
}

std::string DescriptionOf(const CaptureException& error) {
    const std::string* text = boost::get_error_info<ErrorDescription>(error);
    return text ? *text : error.what();
}

// DEVICE as a camera: on Linux a path is a device node (named as the monitor
// names it, when it lists the node); anything else must be the id of a camera
// the monitor reports (on Windows: its id or its path). Throws
// CaptureException from the monitor.
std::optional<DeviceInfo> FindCamera(ICaptureFactory& factory, const std::string& device, std::string& error) {
    auto monitor = factory.CreateCameraMonitor(CameraImplementation());
    const std::vector<DeviceInfo> cameras = monitor->GetDeviceList(true);
    const bool isPath = kDeviceNodes && device.find('/') != std::string::npos;
    std::string ids;
    for (const DeviceInfo& camera : cameras) {
        const bool matches =
            isPath ? camera.path == device : camera.id == device || (!kDeviceNodes && camera.path == device);
        if (matches) return camera;
        ids += (ids.empty() ? "" : ", ") + camera.id + " (" + camera.path + ")";
    }
    std::error_code code;
    if (isPath && fs::exists(device, code)) {
        DeviceInfo camera;
        camera.id = device;
        camera.name = fs::path(device).filename().string();
        camera.path = device;
        camera.kind = DeviceKind::Camera;
        return camera;
    }
    error = isPath ? "the device node " + device + " does not exist; is the camera plugged in?"
                   : "'" + device + "' is no camera id; " +
                         (ids.empty() ? std::string("the camera monitor finds no camera now.")
                                      : "cameras now: " + ids + ". Give a device node or one of those ids.");
    return std::nullopt;
}

// Makes DESTINATION when it is missing; "" or what is wrong with it.
std::string PrepareDestination(const std::string& destination) {
    std::error_code code;
    const fs::path folder = Tools::PathFromUtf8(destination);
    fs::create_directories(folder, code);
    if (code) return "cannot create the folder " + destination + ": " + code.message();
    if (!fs::is_directory(folder, code)) return destination + " is not a folder";
    return CheckWritableFolder(destination);
}

Tools::ExitCode Run(int argc, char** argv) {
    // Before any thread: the plug-ins' threads inherit the blocked signals.
    Tools::StopSignals stopSignals;
    const Arguments arguments = ParseArguments(argc, argv);
    if (Tools::AnswerHelpOrVersion(arguments.help, arguments.version, "grabix-capture", HelpText)) {
        return Tools::ExitCode::Done;
    }
    Tools::ConfigureToolLogging(argv[0]);
    auto factory = CaptureFactory::Create();
    boost::intrusive_ptr<ICameraSession> session;
    DeviceInfo camera;
    FrameWriter writer(arguments.destination);
    try {
        std::string error;
        const std::optional<DeviceInfo> found = FindCamera(*factory, arguments.device, error);
        if (!found) {
            Tools::StandardError().Write("grabix-capture: " + error + "\n");
            return Tools::ExitCode::Failed;
        }
        camera = *found;
        CaptureSessionInitializer initializer;
        initializer.sources = std::make_shared<const CaptureSourceList>(CaptureSourceList{MakeCaptureSource(camera)});
        initializer.format = arguments.format;
        if (!arguments.frames.empty()) initializer.options["frames"] = arguments.frames;
        if (!arguments.seconds.empty()) initializer.options["seconds"] = arguments.seconds;
        session = boost::dynamic_pointer_cast<ICameraSession>(
            factory->CreateCaptureSession(initializer, CameraImplementation()));
        if (!session) {
            Tools::StandardError().Write("grabix-capture: the \"" + CameraImplementation() +
                                         "\" session is not a camera session; is the GrabixCamera plug-in installed "
                                         "beside " +
                                         GetPlatformModuleName("GrabixFoundation").string() + "?\n");
            return Tools::ExitCode::Failed;
        }
        if (arguments.listFormats) {
            PrintFormats(camera, session->GetFormats(), arguments.json);
            return Tools::ExitCode::Done;
        }
        const std::string problem = PrepareDestination(arguments.destination);
        if (!problem.empty()) {
            Tools::StandardError().Write("grabix-capture: " + problem + "\n");
            return Tools::ExitCode::Failed;
        }
        session->Subscribe(&writer);
        session->Start();
    } catch (const CaptureException& failure) {
        if (session) session->UnsubscribeAndWait(&writer);
        Tools::StandardError().Write("grabix-capture: " + DescriptionOf(failure) + "\n");
        return Tools::ExitCode::Failed;
    }

    const std::uint64_t frameLimit = arguments.frames.empty() ? 0 : std::stoull(arguments.frames);
    CaptureReport report(arguments.json, frameLimit);
    report.Started(camera, session->GetFormat(), arguments.destination);
    const bool stopping =
        Tools::WaitForSessionEnd(*session, stopSignals, 100, [&] { report.Progress(writer.Figures()); });
    session->UnsubscribeAndWait(&writer);
    const SessionState state = session->GetState();
    const WriterFigures figures = writer.Figures();
    report.Ended(figures, state, session->GetDescription());
    if (!figures.error.empty()) return Tools::ExitCode::Failed;
    // Ctrl-C is the normal end of a capture without limits.
    const bool done = state == SessionState::Completed || (state == SessionState::Stopped && stopping);
    return done ? Tools::ExitCode::Done : Tools::ExitCode::Failed;
}

}  // namespace

}  // namespace Vornet::Grabix::CaptureTool

int main(int argc, char** argv) {
    return Vornet::Grabix::Tools::RunTool("grabix-capture",
                                          [argc, argv] { return Vornet::Grabix::CaptureTool::Run(argc, argv); });
}

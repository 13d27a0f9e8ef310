// grabix-probe: creates a capture factory and reports its plug-ins, monitor
// implementations and devices.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/program_options.hpp>
#include <glog/logging.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"

namespace po = boost::program_options;
using namespace Vornet;
using namespace Vornet::Grabix;

namespace {

const char* StatusText(Core::PluginStatus status) {
    return status == Core::PluginStatus::Loaded ? "Loaded" : "Failed";
}

void PrintMonitor(const std::string& title, const boost::intrusive_ptr<IDeviceMonitor>& monitor) {
    if (!monitor) {
        std::cout << title << ": the creator returned no monitor\n";
        return;
    }
    const std::vector<DeviceInfo> devices = monitor->GetDeviceList(true);
    std::cout << title << " -> implementation " << monitor->GetImplementationName() << ", " << devices.size()
              << " device(s)\n";
    for (const DeviceInfo& device : devices) {
        std::cout << "    " << device.id << "  " << device.name << "  " << device.path << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    po::options_description options("Usage: grabix-probe [options]");
    options.add_options()("help", "show this help")
        ("plugin-dir", po::value<std::string>(), "load the capture plug-ins from DIR instead of the default")
        ("disable", po::value<std::vector<std::string>>()->composing(), "do not load plug-in NAME (repeatable)")
        ("verbose", "show the loader's log lines on stderr");
    po::variables_map arguments;
    try {
        po::store(po::parse_command_line(argc, argv, options), arguments);
        po::notify(arguments);
    } catch (const po::error& error) {
        std::cerr << "grabix-probe: " << error.what() << "\nTry 'grabix-probe --help'.\n";
        return 2;
    }
    if (arguments.count("help")) {
        std::cout << options;
        return 0;
    }

    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = arguments.count("verbose") ? google::GLOG_INFO : google::GLOG_FATAL;

    Core::PluginLoader& loader = Core::PluginLoader::Instance();
    if (arguments.count("plugin-dir")) loader.SetPluginDirectory(arguments["plugin-dir"].as<std::string>());
    if (arguments.count("disable")) {
        for (const std::string& name : arguments["disable"].as<std::vector<std::string>>()) {
            loader.SetDisabled(name, true);
        }
    }

    boost::intrusive_ptr<ICaptureFactory> factory;
    try {
        factory = CaptureFactory::Create();
    } catch (...) {
        std::cerr << "grabix-probe: the capture factory could not be created:\n"
                  << boost::current_exception_diagnostic_information() << "\n";
        return 1;
    }

    try {
        std::cout << "Camera monitor implementations:";
        for (const std::string& name : factory->GetCameraMonitorImplementationList()) std::cout << " " << name;
        std::cout << "\n";
        for (const std::string& name : factory->GetCameraMonitorImplementationList()) {
            PrintMonitor("Camera monitor " + name, factory->CreateCameraMonitor(name));
        }
        PrintMonitor("AVCHD monitor " + Proc::ImplNames::DEFAULT, factory->CreateAVCHDMonitor(Proc::ImplNames::DEFAULT));
        PrintMonitor("Monitor aggregator", factory->CreateDeviceMonitorAggregator(factory));
    } catch (...) {
        std::cerr << "grabix-probe: " << boost::current_exception_diagnostic_information() << "\n";
        return 1;
    }

    std::cout << "Plug-ins (directory: "
              << (loader.GetPluginDirectory().empty() ? GetLibraryPath(SysPaths::LibraryDirectory).string()
                                                       : loader.GetPluginDirectory())
              << "):\n";
    for (const auto& [name, record] : loader.GetPluginRecords()) {
        std::cout << "  " << name << "  " << StatusText(record.status) << "  " << record.path.string() << "\n";
    }
    for (const auto& [name, text] : loader.GetPluginErrors()) {
        std::cout << "  error of " << name << ": " << text << "\n";
    }
    return EXIT_SUCCESS;
}

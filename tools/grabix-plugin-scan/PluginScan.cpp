// grabix-plugin-scan: loads one plug-in inside a real CaptureFactory::Create, in
// a process of its own, and reports on descriptor 3 whether that went well, so
// that a plug-in that crashes, exits, throws from a static constructor or
// deadlocks harms only this process. Run by the loader's isolated scan:
//
//   grabix-plugin-scan --directory DIR --name NAME [--search]
//
// --search: NAME is a further plug-in of the search directory DIR; otherwise
// DIR is the plug-in directory of the listed plug-in NAME. The report is one
// line "passed", or "refused" / "threw" followed by a line with the reason.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <glog/logging.h>

#include "CaptureFactory/CaptureFactory.h"
#include "Core/PluginLoader/PluginLoader.h"

namespace {

constexpr int kReport = 3;

void Report(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = write(kReport, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

int Usage() {
    std::fputs(
        "usage: grabix-plugin-scan --directory DIR --name NAME [--search]\n"
        "Run by the Grabix plug-in loader; it reports on descriptor 3.\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string directory, name;
    bool search = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--directory" && i + 1 < argc) {
            directory = argv[++i];
        } else if (argument == "--name" && i + 1 < argc) {
            name = argv[++i];
        } else if (argument == "--search") {
            search = true;
        } else {
            return Usage();
        }
    }
    if (directory.empty() || name.empty()) return Usage();

    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;

    using Vornet::Core::PluginLoader;
    PluginLoader& loader = PluginLoader::Instance();
    loader.SetIsolatedScan(false);
    loader.RestrictToPlugin(name);
    if (search) {
        loader.AddPluginSearchDirectory(directory);
    } else {
        loader.SetPluginDirectory(directory);
    }
    try {
        const auto factory = Vornet::Grabix::CaptureFactory::Create();
    } catch (...) {
        Report("threw\n" + boost::current_exception_diagnostic_information());
        _exit(0);
    }
    const auto& records = loader.GetPluginRecords();
    const auto record = records.find(name);
    const auto& errors = loader.GetPluginErrors();
    const auto error = errors.find(name);
    if (record == records.end()) {
        Report("refused\n" + directory + ": " + name + " was not found by the scan");
    } else if (record->second.status == Vornet::Core::PluginStatus::Failed && error != errors.end()) {
        // Failed with an exception caught: a static constructor threw out of
        // the system loader.
        Report("threw\n" + error->second);
    } else if (record->second.status == Vornet::Core::PluginStatus::Failed) {
        const auto failure = loader.GetPluginFailures().find(name);
        Report("refused\n" +
               (failure != loader.GetPluginFailures().end() ? failure->second : record->second.path.string()));
    } else {
        Report("passed\n");
    }
    // Nothing of the plug-in runs at exit here: the scan is about loading and
    // registering.
    _exit(0);
}

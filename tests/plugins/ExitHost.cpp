// A careless host, run by ProcessLifetimeTest: it keeps the factory, an AVCHD
// monitor and its observer in global handles and ends, with exit() or a return
// from main, while the monitor's thread is busy with a changing mount table.
// Usage: grabix-test-exit-host exit|return MOUNTTABLE
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CaptureFactory/CaptureFactory.h"

namespace {

using namespace Vornet::Grabix;

class QuietObserver final : public IDeviceMonitorObserver {
public:
    void OnDeviceArrived(IDeviceMonitor&, const DeviceInfo&) override {}
    void OnDeviceRemoved(IDeviceMonitor&, const DeviceInfo&) override {}
    ~QuietObserver() override = default;
};

// Declared before the handles, so destroyed after them: still alive while the
// monitor's thread is joined.
QuietObserver observer;
boost::intrusive_ptr<ICaptureFactory> factory;
boost::intrusive_ptr<IDeviceMonitor> monitor;

// Writes a mount table of many mounts that the monitor checks one by one
// (file-system types it looks up, mount points that do not exist), through a
// temporary file renamed over the table, as a sandbox would.
void WriteTable(const std::string& path, int generation) {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += std::to_string(100 + i) + " 1 8:" + std::to_string(i % 200) + " / " + path + ".missing/" +
                std::to_string(generation) + "/" + std::to_string(i) + " rw - " + (i % 2 ? "ext4" : "vfat") +
                " /dev/sdz rw\n";
    }
    const std::string next = path + ".next";
    const int file = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0 || ::write(file, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::close(file) != 0 || std::rename(next.c_str(), path.c_str()) != 0) {
        std::perror(next.c_str());
        std::_Exit(3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "exit") != 0 && std::strcmp(argv[1], "return") != 0)) {
        std::fprintf(stderr, "usage: %s exit|return MOUNTTABLE\n", argv[0]);
        return 2;
    }
    const std::string table = argv[2];
    WriteTable(table, 0);
    ::setenv("GRABIX_MOUNTINFO", table.c_str(), 1);
    factory = CaptureFactory::Create();
    monitor = factory->CreateAVCHDMonitor("AVCHD");
    monitor->Subscribe(&observer);
    for (int generation = 1; generation <= 20; ++generation) {
        WriteTable(table, generation);
        ::usleep(2000);
    }
    // One more change, and leave while the monitor's thread reads it.
    WriteTable(table, 21);
    ::usleep(500);
    if (std::strcmp(argv[1], "exit") == 0) std::exit(0);
    return 0;
}

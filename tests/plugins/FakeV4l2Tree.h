// A fake sysfs root and device directory with V4L2 entries, as the camera
// monitor reads them (GRABIX_V4L2_SYSFS_ROOT, GRABIX_V4L2_DEV_ROOT).
#pragma once

#include <unistd.h>

#include <string>

#include "PluginTestSupport.h"

namespace PluginTests {

// One video4linux entry of a fake sysfs tree.
struct Entry {
    std::string name;      // "video0"
    std::string physical;  // below sys/devices; empty: a virtual device without a `device` link
    std::string label;     // the `name` attribute
    std::string index = "0";
    // "file": a regular file; "null": a character device that is no V4L2
    // device; "": no node at all.
    std::string node = "file";
};

const char kUsbPort2[] = "pci0000:00/0000:00:14.0/usb1/1-2";
const char kUsbPort3[] = "pci0000:00/0000:00:14.0/usb1/1-3";

// A fake sysfs root and device directory, and the USB devices in them.
class FakeV4l2Tree {
public:
    FakeV4l2Tree() {
        MakeDirectories(dir / "sys/class/video4linux");
        MakeDirectories(dir / "dev");
    }

    std::string Sys() const { return dir / "sys"; }
    std::string Dev() const { return dir / "dev"; }

    // A USB device at `port` (below sys/devices) with interface 0.
    void AddUsbDevice(const std::string& port, const std::string& serial) {
        const std::string device = dir / ("sys/devices/" + port);
        WriteFile(device + "/idVendor", "046d\n");
        WriteFile(device + "/idProduct", "0825\n");
        if (!serial.empty()) WriteFile(device + "/serial", serial + "\n");
        WriteFile(device + "/" + LastName(port) + ":1.0/bInterfaceNumber", "00\n");
    }

    void Add(const Entry& entry) {
        std::string entryDir;
        if (entry.physical.empty()) {
            entryDir = dir / ("sys/devices/virtual/video4linux/" + entry.name);
            MakeDirectories(entryDir);
        } else {
            const std::string physical = dir / ("sys/devices/" + entry.physical);
            entryDir = physical + "/video4linux/" + entry.name;
            MakeDirectories(entryDir);
            MakeSymlink("../..", entryDir + "/device");
        }
        WriteFile(entryDir + "/name", entry.label + "\n");
        if (!entry.index.empty()) WriteFile(entryDir + "/index", entry.index + "\n");
        WriteFile(entryDir + "/uevent", "MAJOR=81\nMINOR=0\nDEVNAME=" + entry.name + "\n");
        MakeSymlink(entryDir, dir / ("sys/class/video4linux/" + entry.name));
        AddNode(entry);
    }

    void AddNode(const Entry& entry) {
        if (entry.node == "file") WriteFile(Dev() + "/" + entry.name, "");
        if (entry.node == "null") MakeSymlink("/dev/null", Dev() + "/" + entry.name);
    }

    // Unplugging: the node goes first, as the kernel removes it.
    void Remove(const std::string& name) {
        ::unlink((Dev() + "/" + name).c_str());
        ::unlink((dir / ("sys/class/video4linux/" + name)).c_str());
    }

private:
    static std::string LastName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

    TempDir dir;
};

}  // namespace PluginTests

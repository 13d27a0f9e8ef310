// Finds mounted volumes that hold an AVCHD structure, from the mount table.
#pragma once

#include <string>
#include <vector>

#include "support/DeviceSource.h"
#include "support/FileDescriptor.h"
#include "support/SkipLog.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Where the AVCHD monitor looks. Hosts and tests change them through the
// environment, read when a monitor is created:
//   GRABIX_MOUNTINFO  the mount table (default /proc/self/mountinfo). The
//                     kernel's table is waited on with poll; any other file
//                     (a test's or a sandbox's copy) is watched with inotify
//                     and re-read when it is rewritten or renamed over.
//   GRABIX_DISK_ROOT  the directory of the udev links by-uuid/ and by-label/
//                     (default /dev/disk) that name volumes.
struct AvchdSettings {
    std::string mountTable = "/proc/self/mountinfo";
    std::string diskRoot = "/dev/disk";

    static AvchdSettings FromEnvironment();
};

// The source of the "AVCHD" monitor.
//
// A mount point is an AVCHD volume when it holds the directory
// PRIVATE/AVCHD/BDMV (a camcorder's card) or AVCHD/BDMV (a copy at the volume
// root). Only the last mount on a mount point counts (it hides the others);
// kernel pseudo file systems and network file systems are not looked at.
// Id: the file system UUID, else its label (from the disk root's links, for
// block devices), else the mount source, followed by "@major:minor" when the
// source is not a block device. Name: the label, else the mount point's last
// component. Path: the mount point.
class AvchdVolumeSource final : public DeviceSource {
public:
    // Throws CaptureException when the mount table cannot be opened or watched.
    explicit AvchdVolumeSource(AvchdSettings settings);

    pollfd GetWatch() const override;
    bool ConsumeChanges(short revents) override;
    std::vector<DeviceInfo> Enumerate(bool refresh) override;

private:
    bool ReadMountTable(std::string& text, int& error);
    // The UUID and label of block device major:minor, where the links have them.
    void LookUpVolume(unsigned int major, unsigned int minor, std::string& uuid, std::string& label) const;

    const AvchdSettings settings;
    // Kept open: the kernel signals changes of its table on this descriptor.
    FileDescriptor mountTable;
    // True for the kernel's table; otherwise `inotify` watches the file.
    bool kernelTable = false;
    FileDescriptor inotify;
    std::string fileName;
    SkipLog skipLog{"AVCHD"};
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

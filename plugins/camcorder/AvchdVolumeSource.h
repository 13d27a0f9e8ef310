// Finds mounted volumes that hold an AVCHD structure, from the mount table.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "camcorder/VolumeInspector.h"
#include "support/DeviceSource.h"
#include "support/FileDescriptor.h"
#include "support/InotifyWatch.h"
#include "support/SkipLog.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Where the AVCHD monitor looks. Hosts and tests change them through the
// environment, read when a monitor is created:
//   GRABIX_MOUNTINFO  the mount table (default /proc/self/mountinfo). The
//                     kernel's table is waited on with epoll; any other file
//                     (a test's or a sandbox's copy) is watched with inotify
//                     and re-read when it is rewritten or renamed over. It
//                     must be a regular file.
//   GRABIX_DISK_ROOT  the directory of the udev links by-uuid/ and by-label/
//                     (default /dev/disk) that name volumes.
struct AvchdSettings {
    std::string mountTable = "/proc/self/mountinfo";
    std::string diskRoot = "/dev/disk";
    // How long changes of the mount table are gathered before it is read.
    std::chrono::milliseconds settleTime{100};
    // How long an enumeration waits for the looks into new mounts.
    std::chrono::milliseconds inspectionBudget{1500};

    static AvchdSettings FromEnvironment();
};

// True for network file systems and FUSE file systems served over the
// network (sshfs, rclone, s3fs, ...), whose stat may hang: the monitor never
// looks into them. Any thread.
bool IsNetworkMount(const std::string& fileSystemType, const std::string& source);

// The source of the "AVCHD" monitor.
//
// A mount point is an AVCHD volume when it holds the directory
// PRIVATE/AVCHD/BDMV (a camcorder's card) or AVCHD/BDMV (a copy at the volume
// root). Only the last mount on a mount point counts (it hides the others);
// kernel pseudo file systems and network file systems are not looked at.
//
// Each mount is looked at once, when it first appears in the table (by mount
// id): a structure made on a volume after it was mounted is found when it is
// mounted again. Capacity and free space are those of that look. The looks
// run on a VolumeInspector; a mount that does not answer within the settings'
// inspection budget is skipped with a log line and listed once its look ends.
// Changes of the table are gathered for the settle time before it is read, so
// that a storm of mounts costs a table read per settle time.
//
// Id: the file system UUID (from the disk root's by-uuid links, for block
// devices), else its label (the file system's own, FS_IOC_GETFSLABEL, else
// the by-label links), else the mount source, followed by "@major:minor" when the
// source is not a block device. Volumes of different devices that would share
// an id (two cards with one label) are both named by their device instead
// (mount source, "@major:minor" added when that is not unique either), with
// one log line. A volume mounted at several points is listed once, at the
// first. Name: the label, else the mount point's last component. Path: the
// mount point. Properties: "file-system", and where known "label", "uuid",
// "capacity-bytes", "free-bytes".
class AvchdVolumeSource final : public DeviceSource {
public:
    // Throws CaptureException when the mount table cannot be opened (or is
    // not a regular file) or cannot be watched.
    explicit AvchdVolumeSource(AvchdSettings settings);

    pollfd GetWatch() const override;
    bool ConsumeChanges(short revents) override;
    std::vector<DeviceInfo> Enumerate(bool refresh) override;

private:
    // What is known about one mount, by mount id. An entry of `looks` lives
    // while its mount is in the table.
    struct MountLook {
        // The mount's fields: a mount id the kernel reused names another mount.
        std::string mountPoint;
        std::string root;
        std::string fileSystemType;
        std::string source;
        unsigned int major = 0;
        unsigned int minor = 0;
        std::shared_ptr<Inspection> inspection;
        // The enumeration that last saw the mount in the table.
        std::uint64_t seen = 0;
    };

    bool ReadMountTable(std::string& text, int& error);
    bool ConsumeTableEvents();
    // Adds the table's descriptor to the epoll set's events, or takes it out
    // while changes are gathered.
    void WatchTable(bool on);

    const AvchdSettings settings;
    // Kept open: the kernel signals changes of its table on this descriptor.
    FileDescriptor mountTable;
    // True for the kernel's table; otherwise `inotify` watches the file.
    bool kernelTable = false;
    InotifyWatch inotify;
    std::string fileName;
    // Fires when the settle time after the first unread change is over.
    FileDescriptor settleTimer;
    bool settling = false;
    // What the monitor's thread waits on: the table's descriptor, the settle
    // timer and the inspector's wake-up descriptor.
    FileDescriptor events;
    VolumeInspector inspector;
    std::unordered_map<unsigned int, MountLook> looks;
    std::uint64_t enumerations = 0;
    SkipLog skipLog{"AVCHD"};
    // Ids shared by several volumes at the last enumeration, logged once.
    std::set<std::string> sharedIds;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

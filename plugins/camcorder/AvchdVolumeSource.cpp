// Finds mounted volumes that hold an AVCHD structure, from the mount table.
#include "camcorder/AvchdVolumeSource.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include <glog/logging.h>

#include "camcorder/MountTable.h"
#include "support/CaptureError.h"
#include "support/Files.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// The most of a mount table that is read: a table of 100 000 mounts is about
// 15 MB.
constexpr std::size_t kMountTableLimit = 64 * 1024 * 1024;

// File systems that never hold a camcorder's volume, and network file systems,
// whose stat can hang the monitor's thread. autofs is here because looking
// into it mounts things. The monitor's thread reads the set, also while the
// process exits, so it is deliberately immortal.
const std::set<std::string>& SkippedFileSystems() {
    static const std::set<std::string>* const types = new std::set<std::string>{
        "autofs",  "binfmt_misc", "bpf",    "cgroup",   "cgroup2", "configfs", "cpuset",     "debugfs",
        "devpts",  "devtmpfs",    "efivarfs", "fusectl", "hugetlbfs", "mqueue", "nsfs",      "proc",
        "pstore",  "rpc_pipefs",  "securityfs", "selinuxfs", "sysfs", "tracefs", "cifs",     "smb3",
        "smbfs",   "nfs",         "nfs4",   "ceph",     "9p",      "afs",      "fuse.sshfs", "fuse.gvfsd-fuse"};
    return *types;
}

// The structures that mark an AVCHD volume, relative to its mount point.
constexpr const char* kStructures[] = {"PRIVATE/AVCHD/BDMV", "AVCHD/BDMV"};

// udev's links escape unsafe bytes of labels as \xNN.
std::string UnescapeLinkName(const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            text.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            text.push_back(name[i]);
        }
    }
    return text;
}

std::string LastComponent(const std::string& path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path;
    const std::size_t slash = path.find_last_of('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

std::string Directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

AvchdSettings AvchdSettings::FromEnvironment() {
    AvchdSettings settings;
    settings.mountTable = GetEnvironment("GRABIX_MOUNTINFO", settings.mountTable);
    settings.diskRoot = GetEnvironment("GRABIX_DISK_ROOT", settings.diskRoot);
    return settings;
}

AvchdVolumeSource::AvchdVolumeSource(AvchdSettings settings) : settings(std::move(settings)) {
    const std::string& path = this->settings.mountTable;
    // Only a regular file (the kernel's table is one): a FIFO would block
    // here and a device could be read without end.
    int error = 0;
    mountTable = FileDescriptor(OpenRegularFile(path, error));
    if (!mountTable.IsValid()) {
        RaiseCaptureError("AVCHD monitor: cannot open the mount table " + path + ": " + DescribeReadError(error) +
                          "; set GRABIX_MOUNTINFO to a regular file, or unset it for /proc/self/mountinfo");
    }
    struct statfs fileSystem;
    kernelTable = ::fstatfs(mountTable.Get(), &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
    if (kernelTable) return;

    // A plain file: watch its directory, so that a file renamed over it counts.
    mountTable.Reset();
    fileName = LastComponent(path);
    inotify = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify.IsValid()) {
        RaiseCaptureError("AVCHD monitor: cannot create an inotify instance to watch " + path + ": " +
                          DescribeErrno(errno));
    }
    const std::uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
    if (::inotify_add_watch(inotify.Get(), Directory(path).c_str(), mask) < 0) {
        RaiseCaptureError("AVCHD monitor: cannot watch the directory of the mount table " + path + ": " +
                          DescribeErrno(errno));
    }
}

pollfd AvchdVolumeSource::GetWatch() const {
    // The kernel reports a changed mount table as POLLERR | POLLPRI.
    if (kernelTable) return pollfd{mountTable.Get(), POLLPRI, 0};
    return pollfd{inotify.Get(), POLLIN, 0};
}

bool AvchdVolumeSource::ConsumeChanges(short revents) {
    if (kernelTable) return (revents & (POLLPRI | POLLERR)) != 0;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(inotify.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && fileName == event->name)) changed = true;
        }
    }
    return changed;
}

bool AvchdVolumeSource::ReadMountTable(std::string& text, int& error) {
    if (!kernelTable) return ReadTextFile(settings.mountTable, text, error, kMountTableLimit);
    if (::lseek(mountTable.Get(), 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return ReadRemaining(mountTable.Get(), text, error, kMountTableLimit);
}

void AvchdVolumeSource::LookUpVolume(unsigned int major, unsigned int minor, std::string& uuid,
                                     std::string& label) const {
    // Major 0 is an anonymous device (tmpfs, overlay): it has no links.
    if (major == 0) return;
    const dev_t wanted = makedev(major, minor);
    const auto find = [&](const std::string& folder) -> std::string {
        std::vector<std::string> names;
        int error = 0;
        if (!ListDirectory(settings.diskRoot + "/" + folder, names, error)) return {};
        for (const std::string& name : names) {
            struct stat status;
            const std::string link = settings.diskRoot + "/" + folder + "/" + name;
            if (::stat(link.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == wanted) {
                return UnescapeLinkName(name);
            }
        }
        return {};
    };
    uuid = find("by-uuid");
    label = find("by-label");
}

std::vector<DeviceInfo> AvchdVolumeSource::Enumerate(bool /*refresh*/) {
    std::string text;
    int error = 0;
    skipLog.Begin();
    if (!ReadMountTable(text, error)) {
        skipLog.Skip("the mount table " + settings.mountTable, "it cannot be read: " + DescribeReadError(error, kMountTableLimit));
        skipLog.End();
        return {};
    }
    const std::vector<MountEntry> entries = ParseMountTable(text);
    // A later mount on the same point hides the earlier ones.
    std::unordered_map<std::string, std::size_t> lastMount;
    for (std::size_t i = 0; i < entries.size(); ++i) lastMount[entries[i].mountPoint] = i;

    std::vector<DeviceInfo> devices;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MountEntry& entry = entries[i];
        if (lastMount[entry.mountPoint] != i || SkippedFileSystems().count(entry.fileSystemType) != 0) continue;
        bool found = false;
        std::string reason;
        for (const char* structure : kStructures) {
            const std::string path = (entry.mountPoint == "/" ? std::string() : entry.mountPoint) + "/" + structure;
            struct stat status;
            if (::stat(path.c_str(), &status) == 0) {
                if (S_ISDIR(status.st_mode)) {
                    found = true;
                    break;
                }
            } else if (errno != ENOENT && errno != ENOTDIR) {
                reason = "cannot look for " + path + ": " + DescribeErrno(errno);
            }
        }
        if (!found) {
            if (!reason.empty()) skipLog.Skip(entry.mountPoint, reason);
            continue;
        }
        std::string uuid;
        std::string label;
        LookUpVolume(entry.major, entry.minor, uuid, label);
        DeviceInfo device;
        if (!uuid.empty()) {
            device.id = uuid;
        } else if (!label.empty()) {
            device.id = label;
        } else if (entry.major != 0) {
            device.id = entry.source;
        } else {
            device.id = entry.source + "@" + std::to_string(entry.major) + ":" + std::to_string(entry.minor);
        }
        device.name = label.empty() ? LastComponent(entry.mountPoint) : label;
        device.path = entry.mountPoint;
        device.kind = DeviceKind::AVCHD;
        // A volume mounted at several points is listed once, at the first.
        if (ids.insert(device.id).second) devices.push_back(std::move(device));
    }
    skipLog.End();
    return devices;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

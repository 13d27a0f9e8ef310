// Finds mounted volumes that hold an AVCHD structure, from the mount table.
#include "camcorder/AvchdVolumeSource.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>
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

// File systems that never hold a camcorder's volume. autofs is here because
// looking into it mounts things. The monitor's thread reads the set, also
// while the process exits, so it is deliberately immortal.
const std::set<std::string>& SkippedFileSystems() {
    static const std::set<std::string>* const types = new std::set<std::string>{"autofs",
                                                                                "binfmt_misc",
                                                                                "bpf",
                                                                                "cgroup",
                                                                                "cgroup2",
                                                                                "configfs",
                                                                                "cpuset",
                                                                                "debugfs",
                                                                                "devpts",
                                                                                "devtmpfs",
                                                                                "efivarfs",
                                                                                "fusectl",
                                                                                "hugetlbfs",
                                                                                "mqueue",
                                                                                "nsfs",
                                                                                "proc",
                                                                                "pstore",
                                                                                "rpc_pipefs",
                                                                                "securityfs",
                                                                                "selinuxfs",
                                                                                "sysfs",
                                                                                "tracefs",
                                                                                "fuse.lxcfs",
                                                                                "fuse.portal",
                                                                                "fuse.gvfsd-fuse",
                                                                                "fuse.gvfs-fuse-daemon"};
    return *types;
}

// Network file systems, and FUSE file systems that serve remote storage: a
// stat into them can wait for a server that is gone. Immortal, as above.
const std::set<std::string>& NetworkFileSystems() {
    static const std::set<std::string>* const types = new std::set<std::string>{"nfs",
                                                                                "nfs4",
                                                                                "cifs",
                                                                                "smb3",
                                                                                "smbfs",
                                                                                "ncpfs",
                                                                                "afs",
                                                                                "coda",
                                                                                "ceph",
                                                                                "9p",
                                                                                "glusterfs",
                                                                                "lustre",
                                                                                "gpfs",
                                                                                "beegfs",
                                                                                "orangefs",
                                                                                "pvfs2",
                                                                                "davfs",
                                                                                "ocfs2",
                                                                                "sshfs",
                                                                                "rclone",
                                                                                "s3fs",
                                                                                "fuse.sshfs",
                                                                                "fuse.rclone",
                                                                                "fuse.s3fs",
                                                                                "fuse.davfs",
                                                                                "fuse.davfs2",
                                                                                "fuse.glusterfs",
                                                                                "fuse.ceph",
                                                                                "fuse.ceph-fuse",
                                                                                "fuse.cephfs",
                                                                                "fuse.curlftpfs",
                                                                                "fuse.gcsfuse",
                                                                                "fuse.goofys",
                                                                                "fuse.juicefs",
                                                                                "fuse.s3backer",
                                                                                "fuse.blobfuse",
                                                                                "fuse.blobfuse2",
                                                                                "fuse.mountpoint-s3",
                                                                                "fuse.moosefs",
                                                                                "fuse.mfs",
                                                                                "fuse.lizardfs",
                                                                                "fuse.seaweedfs",
                                                                                "fuse.wdfs",
                                                                                "fuse.httpfs2",
                                                                                "fuse.onedriver"};
    return *types;
}

// Tags of the descriptors in the source's epoll set.
enum Tag : std::uint32_t { kTableTag = 1, kTimerTag = 2, kWakeTag = 3 };

std::string LastComponent(const std::string& path) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path;
    const std::size_t slash = path.find_last_of('/', end);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin + 1);
}

std::string Directory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void AddToEpoll(int epoll, int descriptor, std::uint32_t events, Tag tag, const std::string& what) {
    epoll_event event{};
    event.events = events;
    event.data.u32 = tag;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        RaiseCaptureError("AVCHD monitor: cannot wait on " + what + ": " + DescribeErrno(errno));
    }
}

// The mount's device as an id: the source for block devices, else the source
// and the anonymous device numbers.
std::string DeviceIdOf(const MountEntry& entry) {
    if (entry.major != 0) return entry.source;
    return entry.source + "@" + std::to_string(entry.major) + ":" + std::to_string(entry.minor);
}

std::string DeviceNumbersOf(const MountEntry& entry) {
    return std::to_string(entry.major) + ":" + std::to_string(entry.minor);
}

}  // namespace

bool IsNetworkMount(const std::string& fileSystemType, const std::string& source) {
    if (NetworkFileSystems().count(fileSystemType) != 0) return true;
    // Other FUSE file systems whose source names a remote place:
    // "user@host:/path", "remote:bucket", "//server/share", "https://...".
    if (fileSystemType.compare(0, 5, "fuse.") != 0 && fileSystemType != "fuse" && fileSystemType != "fuseblk") {
        return false;
    }
    if (source.compare(0, 2, "//") == 0 || source.find("://") != std::string::npos) return true;
    const std::size_t colon = source.find(':');
    return colon != std::string::npos && colon > 0 && source[0] != '/';
}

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

    events = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    if (!events.IsValid()) {
        RaiseCaptureError("AVCHD monitor: cannot create an epoll instance: " + DescribeErrno(errno));
    }
    if (kernelTable) {
        // The kernel reports a changed table as POLLERR | POLLPRI, once per
        // change; POLLIN is always set and means nothing.
        AddToEpoll(events.Get(), mountTable.Get(), EPOLLPRI, kTableTag, "the mount table " + path);
    } else {
        // A plain file: watch its directory, so that a file renamed over it counts.
        mountTable.Reset();
        fileName = LastComponent(path);
        inotify = InotifyWatch("AVCHD monitor: watching the mount table " + path);
        const std::uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;
        if (inotify.Add(Directory(path), mask) < 0) {
            RaiseCaptureError("AVCHD monitor: cannot watch the directory of the mount table " + path + ": " +
                              DescribeErrno(errno));
        }
        AddToEpoll(events.Get(), inotify.Descriptor(), EPOLLIN, kTableTag, "the watch of " + path);
    }
    settleTimer = FileDescriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!settleTimer.IsValid()) {
        RaiseCaptureError("AVCHD monitor: cannot create a timer: " + DescribeErrno(errno));
    }
    AddToEpoll(events.Get(), settleTimer.Get(), EPOLLIN, kTimerTag, "its timer");
    AddToEpoll(events.Get(), inspector.WakeDescriptor(), EPOLLIN, kWakeTag, "its volume inspector");
}

pollfd AvchdVolumeSource::GetWatch() const { return pollfd{events.Get(), POLLIN, 0}; }

bool AvchdVolumeSource::ConsumeTableEvents() {
    if (kernelTable) return true;
    return inotify.Drain([this](const inotify_event& event) { return event.len > 0 && fileName == event.name; });
}

void AvchdVolumeSource::WatchTable(bool on) {
    epoll_event event{};
    event.events = on ? static_cast<std::uint32_t>(kernelTable ? EPOLLPRI : EPOLLIN) : 0u;
    event.data.u32 = kTableTag;
    // Cannot fail for a descriptor in the set; if it did, the watch stays as
    // it was, which costs wake-ups, not changes.
    ::epoll_ctl(events.Get(), EPOLL_CTL_MOD, kernelTable ? mountTable.Get() : inotify.Descriptor(), &event);
}

bool AvchdVolumeSource::ConsumeChanges(short /*revents*/) {
    bool changed = false;
    bool settled = false;
    bool reported = false;
    epoll_event ready[4];
    for (;;) {
        const int count = ::epoll_wait(events.Get(), ready, 4, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        reported = true;
        for (int i = 0; i < count; ++i) {
            std::uint64_t value;
            switch (ready[i].data.u32) {
                case kTableTag:
                    if (ConsumeTableEvents()) changed = true;
                    break;
                case kTimerTag:
                    while (::read(settleTimer.Get(), &value, sizeof value) < 0 && errno == EINTR) {
                    }
                    settling = false;
                    settled = true;
                    // The table is read right after this: what changed while
                    // settling is in that read.
                    WatchTable(true);
                    ConsumeTableEvents();
                    break;
                case kWakeTag:
                    // A look that had not answered in time has ended.
                    while (::read(inspector.WakeDescriptor(), &value, sizeof value) < 0 && errno == EINTR) {
                    }
                    changed = true;
                    break;
                default:
                    break;
            }
        }
    }
    // The kernel's table reports a change once per poll of its descriptor,
    // and the poll of the epoll set that woke the monitor's thread may have
    // been that poll: woken with nothing to report means the table changed.
    // (The timer and the wake-up descriptor stay ready until read, and every
    // event that is reported leads to a read of the table after this.)
    if (!reported && kernelTable) changed = true;
    if (changed && settings.settleTime.count() <= 0) return true;
    if (changed && !settling) {
        // Gather what follows for the settle time, then read the table once.
        itimerspec when{};
        const auto settle = std::chrono::duration_cast<std::chrono::nanoseconds>(settings.settleTime);
        when.it_value.tv_sec = static_cast<time_t>(settle.count() / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(settle.count() % 1000000000);
        if (::timerfd_settime(settleTimer.Get(), 0, &when, nullptr) != 0) return true;
        settling = true;
        // Not woken by every further change of a storm: the read after the
        // settle time sees them all.
        WatchTable(false);
    }
    return settled;
}

bool AvchdVolumeSource::ReadMountTable(std::string& text, int& error) {
    if (!kernelTable) return ReadTextFile(settings.mountTable, text, error, kMountTableLimit);
    if (::lseek(mountTable.Get(), 0, SEEK_SET) < 0) {
        error = errno;
        return false;
    }
    return ReadRemaining(mountTable.Get(), text, error, kMountTableLimit);
}

std::vector<DeviceInfo> AvchdVolumeSource::Enumerate(bool /*refresh*/) {
    std::string text;
    int error = 0;
    skipLog.Begin();
    if (!ReadMountTable(text, error)) {
        skipLog.Skip("the mount table " + settings.mountTable,
                     "it cannot be read: " + DescribeReadError(error, kMountTableLimit));
        skipLog.End();
        return {};
    }
    const std::vector<MountEntry> entries = ParseMountTable(text);
    // A later mount on the same point hides the earlier ones.
    std::unordered_map<std::string_view, std::size_t> lastMount;
    lastMount.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) lastMount[entries[i].mountPoint] = i;

    // Look into the mounts that are new since the last enumeration only.
    const std::uint64_t generation = ++enumerations;
    std::vector<std::shared_ptr<Inspection>> fresh;
    std::vector<std::pair<const MountEntry*, std::shared_ptr<Inspection>>> candidates;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const MountEntry& entry = entries[i];
        if (lastMount[entry.mountPoint] != i || SkippedFileSystems().count(entry.fileSystemType) != 0 ||
            IsNetworkMount(entry.fileSystemType, entry.source)) {
            continue;
        }
        MountLook& look = looks[entry.id];
        if (!look.inspection || look.mountPoint != entry.mountPoint || look.root != entry.root ||
            look.fileSystemType != entry.fileSystemType || look.source != entry.source || look.major != entry.major ||
            look.minor != entry.minor) {
            look.mountPoint = entry.mountPoint;
            look.root = entry.root;
            look.fileSystemType = entry.fileSystemType;
            look.source = entry.source;
            look.major = entry.major;
            look.minor = entry.minor;
            look.inspection =
                inspector.Submit(InspectionRequest{entry.mountPoint, entry.major, entry.minor, settings.diskRoot});
            fresh.push_back(look.inspection);
        }
        look.seen = generation;
        candidates.emplace_back(&entry, look.inspection);
    }
    // Forget the mounts that are gone.
    for (auto look = looks.begin(); look != looks.end();) {
        look = look->second.seen == generation ? std::next(look) : looks.erase(look);
    }
    VolumeInspector::WaitFor(fresh, std::chrono::steady_clock::now() + settings.inspectionBudget);

    struct Volume {
        const MountEntry* entry;
        DeviceInfo device;
    };
    std::vector<Volume> volumes;
    for (const auto& candidate : candidates) {
        const MountEntry& entry = *candidate.first;
        if (!candidate.second->Done()) {
            skipLog.Skip(entry.mountPoint, "it does not answer: looking into it took longer than " +
                                               std::to_string(settings.inspectionBudget.count()) +
                                               " ms; it is listed once the look ends");
            continue;
        }
        const InspectionResult result = candidate.second->Result();
        if (!result.avchd) {
            if (!result.problem.empty()) skipLog.Skip(entry.mountPoint, result.problem);
            continue;
        }
        DeviceInfo device;
        device.id = !result.uuid.empty() ? result.uuid : !result.label.empty() ? result.label : DeviceIdOf(entry);
        device.name = result.label.empty() ? LastComponent(entry.mountPoint) : result.label;
        device.path = entry.mountPoint;
        device.kind = DeviceKind::AVCHD;
        device.properties["file-system"] = entry.fileSystemType;
        if (!result.label.empty()) device.properties["label"] = result.label;
        if (!result.uuid.empty()) device.properties["uuid"] = result.uuid;
        if (result.haveSpace) {
            device.properties["capacity-bytes"] = std::to_string(result.capacityBytes);
            device.properties["free-bytes"] = std::to_string(result.freeBytes);
        }
        volumes.push_back(Volume{&entry, std::move(device)});
    }
    skipLog.End();

    // An id that volumes of different devices share names none of them:
    // each is named by its device instead.
    std::map<std::string, std::set<std::string>> devicesById;
    for (const Volume& volume : volumes) devicesById[volume.device.id].insert(DeviceNumbersOf(*volume.entry));
    std::set<std::string> shared;
    std::map<std::string, std::string> sharers;
    for (Volume& volume : volumes) {
        if (devicesById[volume.device.id].size() < 2) continue;
        shared.insert(volume.device.id);
        std::string& list = sharers[volume.device.id];
        volume.device.id = DeviceIdOf(*volume.entry);
        list += (list.empty() ? "" : ", ") + volume.device.path + " (" + volume.device.id + ")";
    }
    // One line while the same volumes share the id, not one per enumeration.
    for (const auto& sharer : sharers) {
        if (sharedIds.count(sharer.first) != 0) continue;
        LOG(WARNING) << "AVCHD monitor: volumes of different devices share the id " << sharer.first << ": "
                     << sharer.second << "; each is listed under its device instead";
    }
    sharedIds.swap(shared);
    // Device names that still collide (the same source on two devices) get
    // their device numbers.
    std::map<std::string, std::set<std::string>> devicesByNewId;
    for (const Volume& volume : volumes) devicesByNewId[volume.device.id].insert(DeviceNumbersOf(*volume.entry));
    std::vector<DeviceInfo> devices;
    std::set<std::string> ids;
    for (Volume& volume : volumes) {
        if (devicesByNewId[volume.device.id].size() > 1) volume.device.id += "@" + DeviceNumbersOf(*volume.entry);
        // A volume mounted at several points is listed once, at the first.
        if (ids.insert(volume.device.id).second) devices.push_back(std::move(volume.device));
    }
    return devices;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

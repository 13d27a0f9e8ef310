// Looks into mounted volumes on a small pool of threads, so that a mount whose
// stat hangs (a stuck network or FUSE server) holds up nothing else.
#include "camcorder/VolumeInspector.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "support/CaptureError.h"
#include "support/FileDescriptor.h"
#include "support/Files.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {
namespace {

// The structures that mark an AVCHD volume, relative to its mount point.
// Constant data: safe for the pool's threads at any time.
constexpr const char* kStructures[] = {"PRIVATE/AVCHD/BDMV", "AVCHD/BDMV"};

// udev's links escape unsafe bytes of labels as \xNN.
std::string UnescapeLinkName(const std::string& name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            text.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            text.push_back(name[i]);
        }
    }
    return text;
}

// The name of the link in `folder` that points at block device `wanted`.
std::string FindLink(const std::string& folder, dev_t wanted) {
    std::vector<std::string> names;
    int error = 0;
    if (!ListDirectory(folder, names, error)) return {};
    for (const std::string& name : names) {
        struct stat status;
        const std::string link = folder + "/" + name;
        if (::stat(link.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == wanted) {
            return UnescapeLinkName(name);
        }
    }
    return {};
}

// The label the file system itself holds (ext4, btrfs, xfs, f2fs answer),
// or an empty string.
std::string FileSystemLabel(const std::string& mountPoint) {
    FileDescriptor directory(::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!directory.IsValid()) return {};
    char label[FSLABEL_MAX + 1] = {};
    if (::ioctl(directory.Get(), FS_IOC_GETFSLABEL, label) != 0) return {};
    label[FSLABEL_MAX] = '\0';
    return label;
}

}  // namespace

struct VolumeInspector::Pool {
    Pool() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (!wake.IsValid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    }

    // Guards the members below.
    Mutex mutex;
    std::condition_variable queued;
    std::deque<std::shared_ptr<Inspection>> queue GRABIX_GUARDED_BY(mutex);
    int threads GRABIX_GUARDED_BY(mutex) = 0;
    int idle GRABIX_GUARDED_BY(mutex) = 0;
    bool closing GRABIX_GUARDED_BY(mutex) = false;
    // Written when an abandoned look ended. Lives as long as a thread does.
    FileDescriptor wake;
};

bool Inspection::Done() const {
    MutexLock lock(mutex);
    return done;
}

InspectionResult Inspection::Result() const {
    MutexLock lock(mutex);
    return result;
}

VolumeInspector::VolumeInspector() : pool(std::make_shared<Pool>()) {}

VolumeInspector::~VolumeInspector() {
    MutexLock lock(pool->mutex);
    pool->closing = true;
    pool->queue.clear();
    pool->queued.notify_all();
}

int VolumeInspector::WakeDescriptor() const { return pool->wake.Get(); }

std::shared_ptr<Inspection> VolumeInspector::Submit(InspectionRequest request) {
    auto inspection = std::make_shared<Inspection>(std::move(request));
    MutexLock lock(pool->mutex);
    pool->queue.push_back(inspection);
    if (pool->idle > 0 || pool->threads >= kMaxThreads) {
        // With every thread stuck, the look waits in the queue and its asker
        // gives up on it at the deadline.
        pool->queued.notify_one();
        return inspection;
    }
    try {
        std::thread(&VolumeInspector::Work, pool).detach();
        ++pool->threads;
    } catch (...) {
        if (pool->threads == 0) {
            pool->queue.pop_back();
            throw;
        }
    }
    return inspection;
}

void VolumeInspector::WaitFor(const std::vector<std::shared_ptr<Inspection>>& inspections,
                              std::chrono::steady_clock::time_point deadline) {
    for (const auto& inspection : inspections) {
        MutexLock lock(inspection->mutex);
        while (!inspection->done) {
            if (!lock.WaitUntil(inspection->finished, deadline)) {
                if (!inspection->done) inspection->abandoned = true;
                break;
            }
        }
    }
}

void VolumeInspector::Work(std::shared_ptr<Pool> pool) {
    MutexLock lock(pool->mutex);
    for (;;) {
        ++pool->idle;
        while (!pool->closing && pool->queue.empty()) lock.Wait(pool->queued);
        --pool->idle;
        if (pool->queue.empty()) break;
        std::shared_ptr<Inspection> inspection = std::move(pool->queue.front());
        pool->queue.pop_front();
        lock.Unlock();
        InspectionResult result = Inspect(inspection->request);
        bool wakeOwner = false;
        {
            MutexLock done(inspection->mutex);
            inspection->result = std::move(result);
            inspection->done = true;
            wakeOwner = inspection->abandoned;
            inspection->finished.notify_all();
        }
        inspection.reset();
        lock.Lock();
        if (wakeOwner && !pool->closing) {
            const std::uint64_t one = 1;
            while (::write(pool->wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
        }
    }
    --pool->threads;
}

InspectionResult VolumeInspector::Inspect(const InspectionRequest& request) {
    InspectionResult result;
    const std::string base = request.mountPoint == "/" ? std::string() : request.mountPoint;
    for (const char* structure : kStructures) {
        const std::string path = base + "/" + structure;
        struct stat status;
        if (::stat(path.c_str(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) {
                result.avchd = true;
                break;
            }
        } else if (errno != ENOENT && errno != ENOTDIR) {
            result.problem = "cannot look for " + path + ": " + DescribeErrno(errno);
        }
    }
    if (!result.avchd) return result;
    result.problem.clear();
    struct statvfs space;
    if (::statvfs(request.mountPoint.c_str(), &space) == 0) {
        result.haveSpace = true;
        result.capacityBytes = static_cast<std::uint64_t>(space.f_blocks) * space.f_frsize;
        result.freeBytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    }
    result.label = FileSystemLabel(request.mountPoint);
    // Major 0 is an anonymous device (tmpfs, overlay): it has no links.
    if (request.major != 0) {
        const dev_t wanted = makedev(request.major, request.minor);
        result.uuid = FindLink(request.diskRoot + "/by-uuid", wanted);
        if (result.label.empty()) result.label = FindLink(request.diskRoot + "/by-label", wanted);
    }
    return result;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

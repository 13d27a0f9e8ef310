// Looks into mounted volumes on a small pool of threads, so that a mount whose
// stat hangs (a stuck network or FUSE server) holds up nothing else.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Mutex.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// What to look at: one mount.
struct InspectionRequest {
    std::string mountPoint;
    unsigned int major = 0;
    unsigned int minor = 0;
    // The directory of the udev links by-uuid/ and by-label/.
    std::string diskRoot;
};

// What was found.
struct InspectionResult {
    // The mount point holds an AVCHD structure.
    bool avchd = false;
    // Why the mount could not be looked at; empty when it could.
    std::string problem;
    // From the disk root's links, for block devices; empty when unknown.
    std::string uuid;
    // From the file system (FS_IOC_GETFSLABEL), else from the disk root's
    // links; empty when unknown.
    std::string label;
    // From statvfs of the mount point, when `haveSpace`.
    bool haveSpace = false;
    std::uint64_t capacityBytes = 0;
    std::uint64_t freeBytes = 0;
};

// One look, shared by the one who asked for it and the pool's thread that
// does it: the thread touches nothing else of the asker's.
class Inspection {
public:
    explicit Inspection(InspectionRequest request) : request(std::move(request)) {}

    // True once the look is done. Any thread.
    bool Done() const;
    // The result; call only once Done() is true. Any thread.
    InspectionResult Result() const;

    const InspectionRequest request;

private:
    friend class VolumeInspector;
    mutable Mutex mutex;
    std::condition_variable finished;
    bool done GRABIX_GUARDED_BY(mutex) = false;
    // Set when the asker stopped waiting: the pool then signals the wake-up
    // descriptor when the look ends, so that the asker looks again.
    bool abandoned GRABIX_GUARDED_BY(mutex) = false;
    InspectionResult result GRABIX_GUARDED_BY(mutex);
};

// A pool of up to kMaxThreads threads, started as needed and detached. Each
// holds the pool's shared state and the inspection it runs, never the
// inspector itself, so that the inspector can go while a thread is stuck in a
// system call: the thread ends when the call returns.
class VolumeInspector {
public:
    static constexpr int kMaxThreads = 8;

    // Throws std::system_error when the wake-up descriptor cannot be made.
    VolumeInspector();
    // Tells the threads to end when their queue is empty; waits for none.
    ~VolumeInspector();
    VolumeInspector(const VolumeInspector&) = delete;
    VolumeInspector& operator=(const VolumeInspector&) = delete;

    // Queues a look and returns it. Throws std::bad_alloc or std::system_error
    // (no thread could be started and none is running). The owner's thread.
    std::shared_ptr<Inspection> Submit(InspectionRequest request);

    // Waits until every one of `inspections` is done or `deadline` passed;
    // those not done by then are marked abandoned (see WakeDescriptor). The
    // owner's thread.
    static void WaitFor(const std::vector<std::shared_ptr<Inspection>>& inspections,
                        std::chrono::steady_clock::time_point deadline);

    // An eventfd that becomes readable when an abandoned look ended. The
    // owner polls and drains it.
    int WakeDescriptor() const;

    // Does one look on the calling thread. Any thread; may block as long as
    // the file system does.
    static InspectionResult Inspect(const InspectionRequest& request);

private:
    struct Pool;
    static void Work(std::shared_ptr<Pool> pool);

    std::shared_ptr<Pool> pool;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

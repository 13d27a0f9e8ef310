// The owner of one inotify instance: open, add watches, drain its events.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/FileDescriptor.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// One non-blocking, close-on-exec inotify instance, closed by the destructor.
// Not thread-safe by itself: the owner (a device source, used on one thread
// at a time) guards it.
class InotifyWatch {
public:
    // Opens the instance. Throws CaptureException "<what>: cannot create an
    // inotify instance: <reason>" when the system refuses (too many instances).
    explicit InotifyWatch(const std::string& what);
    // No instance: IsValid is false until one is moved in.
    InotifyWatch() = default;
    // An instance that may fail to open: IsValid tells, `error` gets the reason.
    InotifyWatch(const std::string& what, std::string& error);

    bool IsValid() const noexcept { return descriptor.IsValid(); }
    // The descriptor to poll (POLLIN) or add to an epoll set.
    int Descriptor() const noexcept { return descriptor.Get(); }

    // Watches `path` for the events of `mask`. Returns the watch number, or
    // -1 with errno set (a path that is gone, no permission, the watch limit).
    int Add(const std::string& path, std::uint32_t mask) noexcept;
    // Ends watch `watch`; a watch whose file is gone has ended already.
    void Remove(int watch) noexcept;

    // Reads every event queued now, without blocking, and returns true when
    // `counts` was true for at least one of them. A queue overflow always
    // counts: events were lost. Never fails (a read error ends the drain).
    bool Drain(const std::function<bool(const inotify_event&)>& counts);

private:
    FileDescriptor descriptor;
};

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

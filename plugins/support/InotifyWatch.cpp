// The owner of one inotify instance: open, add watches, drain its events.
#include "support/InotifyWatch.h"

#include <unistd.h>

#include <cerrno>

#include "support/CaptureError.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Owns an inotify instance, manages its watches and empties its event queue. This constructor
// reports failure through `error` and leaves the object invalid; the other one builds on it and
// passes the text to RaiseCaptureError. Drain relies on the non-blocking mode set here: its loop
// ends when a read finds nothing left.
InotifyWatch::InotifyWatch(const std::string& what, std::string& error)
    : descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!descriptor.IsValid()) error = what + ": cannot create an inotify instance: " + DescribeErrno(errno);
}

InotifyWatch::InotifyWatch(const std::string& what) {
    std::string error;
    InotifyWatch opened(what, error);
    if (!opened.IsValid()) RaiseCaptureError(error);
    descriptor = std::move(opened.descriptor);
}

int InotifyWatch::Add(const std::string& path, std::uint32_t mask) noexcept {
    return ::inotify_add_watch(descriptor.Get(), path.c_str(), mask);
}

void InotifyWatch::Remove(int watch) noexcept {
    // A negative `watch`, as a failed Add returns, is ignored.
    if (watch >= 0) ::inotify_rm_watch(descriptor.Get(), watch);
}

bool InotifyWatch::Drain(const std::function<bool(const inotify_event&)>& counts) {
    bool counted = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        for (ssize_t offset = 0; offset < count;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in size: `len` counts the padded name after the fixed header.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow means events were lost, so it counts as a change without asking
            // `counts`.
            if ((event->mask & IN_Q_OVERFLOW) || counts(*event)) counted = true;
        }
    }
    return counted;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

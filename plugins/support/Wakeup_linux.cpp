// The wake-up signal on Linux: an eventfd, waited on with poll.
#include "support/Wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/CaptureError.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// The flag is an eventfd counter: Signal adds one, poll finds it readable while it is above zero,
// and Clear reads it back to zero. The wait polls it beside the caller's watch without reading it,
// so a raised flag ends later waits at once until Clear runs.
Wakeup::Wakeup() : handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (handle < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup() { ::close(static_cast<int>(handle)); }

void Wakeup::Signal() const noexcept {
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is already a pending wake-up.
    while (::write(static_cast<int>(handle), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Wakeup::Clear() const noexcept {
    std::uint64_t count;
    // One read takes the whole count, so a single Clear undoes three Signals; on a lowered flag it
    // fails with EAGAIN, which ends the loop.
    while (::read(static_cast<int>(handle), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

Watch Wakeup::GetWatch() const noexcept { return pollfd{static_cast<int>(handle), POLLIN, 0}; }

bool WaitForWakeupOrWatch(const Wakeup& wakeup, Watch& watch, WaitResult& result, std::string& error) {
    result = WaitResult();
    pollfd watches[2] = {wakeup.GetWatch(), watch};
    watches[1].revents = 0;
    if (::poll(watches, 2, -1) < 0) {
        const int code = errno;
        if (code == EINTR) return true;
        error = "poll: " + DescribeErrno(code);
        return false;
    }
    result.woken = (watches[0].revents & POLLIN) != 0;
    result.watchEvents = watches[1].revents;
    // poll skips negative descriptors; an invalid one left here would end each later wait at once.
    if (watches[1].revents & POLLNVAL) watch.fd = -1;
    return true;
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

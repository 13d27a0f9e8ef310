// WakeEvent over an eventfd; WaitForEvents over poll.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "tools/common/Wait.h"

namespace Vornet::Grabix::Tools {

// Keeps the flag as an eventfd counter: nonzero is raised, zero is lowered. Raise adds to it,
// Lower empties it, and IsRaised and WaitForEvents only poll it, so looking does not lower the
// flag. It must be lowered before a wait on it can block again.
WakeEvent::WakeEvent() : handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (handle < 0) throw std::system_error(errno, std::generic_category(), "eventfd for a wake-up");
}

WakeEvent::~WakeEvent() { ::close(static_cast<int>(handle)); }

void WakeEvent::Raise() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(handle), &one, sizeof one);
}

void WakeEvent::Lower() const noexcept {
    std::uint64_t count = 0;
    // One read resets the whole count, so three raises need one Lower. With EFD_NONBLOCK a read at
    // zero returns at once instead of blocking.
    [[maybe_unused]] const ssize_t got = ::read(static_cast<int>(handle), &count, sizeof count);
}

bool WakeEvent::IsRaised() const noexcept {
    pollfd ready{static_cast<int>(handle), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

void WaitForEvents(std::initializer_list<const WakeEvent*> events, const OutputStream* out, int timeoutMs) {
    std::vector<pollfd> ready;
    for (const WakeEvent* event : events) ready.push_back({static_cast<int>(event->Native()), POLLIN, 0});
    // A stream with no events asked for wakes the wait only when its reader goes.
    if (out) ready.push_back({out->Fd(), 0, 0});
    // A signal ends the wait just as a timeout does, so callers must check the flags afterwards.
    if (::poll(ready.data(), ready.size(), timeoutMs) < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "poll for a wake-up");
    }
}

}  // namespace Vornet::Grabix::Tools

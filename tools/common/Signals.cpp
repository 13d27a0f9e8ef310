// StopSignals over a blocked signal mask, sigwait on a watcher thread and an eventfd.
#include "tools/common/Signals.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace Vornet::Grabix::Tools {

StopSignals::StopSignals(std::function<void()> onStop) : onStop(std::move(onStop)) {
    eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (eventFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd for the stop signals");
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        watcher = std::thread([this] {
            int received = 0;
            while (sigwait(&signals, &received) != 0) {
            }
            // The destructor wakes the watcher with a SIGTERM of its own.
            if (ending.load()) return;
            signal.store(received);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
            if (this->onStop) this->onStop();
        });
    } catch (...) {
        ::close(eventFd);
        throw;
    }
}

StopSignals::~StopSignals() {
    // When a signal came the watcher has ended already and this one goes
    // nowhere: it stays pending on a thread that is gone.
    ending.store(true);
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
    ::close(eventFd);
}

}  // namespace Vornet::Grabix::Tools

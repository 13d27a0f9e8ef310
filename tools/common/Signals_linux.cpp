// StopSignals over a blocked signal mask and sigwait on a watcher thread.
#include <pthread.h>
#include <signal.h>

#include "tools/common/Signals.h"

namespace Vornet::Grabix::Tools {
namespace {

sigset_t StopSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop(std::move(onStop)) {
    const sigset_t signals = StopSet();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    watcher = std::thread([this, signals] {
        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        // The destructor wakes the watcher with a SIGTERM of its own.
        if (ending.load()) return;
        Deliver(received);
    });
}

StopSignals::~StopSignals() {
    // When a signal came the watcher has ended already and this one goes
    // nowhere: it stays pending on a thread that is gone.
    ending.store(true);
    pthread_kill(watcher.native_handle(), SIGTERM);
    watcher.join();
}

}  // namespace Vornet::Grabix::Tools

// SIGINT and SIGTERM as a stop request a tool can test, poll or be called on.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace Vornet::Grabix::Tools {

// Turns SIGINT and SIGTERM into a stop request. Construct it in main before
// any other thread starts: it blocks both signals in the constructing thread,
// so every thread made later (plug-ins' too) inherits the mask, and only its
// own watcher thread receives them (sigwait). Not copyable; the destructor
// ends the watcher. One instance per process.
class StopSignals {
public:
    // `onStop`, when given, is called once, on the watcher thread, when the
    // first of the signals arrives (to wake a wait or stop a session); it must
    // not throw. Throws std::system_error when the eventfd or the thread cannot
    // be made.
    explicit StopSignals(std::function<void()> onStop = {});
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    // True once a signal arrived. Any thread.
    bool Requested() const { return signal.load() != 0; }
    // The signal that arrived (SIGINT or SIGTERM), 0 when none. Any thread.
    int Received() const { return signal.load(); }
    // An eventfd that becomes readable (POLLIN) once a signal arrived and stays
    // so, for a poll loop; do not read it. Valid for the object's life.
    int Fd() const { return eventFd; }

private:
    sigset_t signals;
    std::atomic<int> signal{0};
    std::atomic<bool> ending{false};
    int eventFd = -1;
    std::function<void()> onStop;
    std::thread watcher;
};

}  // namespace Vornet::Grabix::Tools

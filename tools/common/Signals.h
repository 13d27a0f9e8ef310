// Stop requests from outside as a flag a tool can test, wait on or be called
// on: SIGINT and SIGTERM on Linux; Ctrl-C, Ctrl-Break and the console being
// closed (or the user logging off, the system shutting down) on Windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "interfaces/ICaptureSession.h"

#include "tools/common/Wait.h"

namespace Vornet::Grabix::Tools {

// Turns the stop signals into a stop request. Construct it in main before any
// other thread starts. One instance per process; not copyable.
//
// Linux: it blocks SIGINT and SIGTERM in the constructing thread, so every
// thread made later (plug-ins' too) inherits the mask, and only its own
// watcher thread receives them (sigwait); the destructor ends the watcher.
// Windows: a console control handler (SetConsoleCtrlHandler) takes Ctrl-C,
// Ctrl-Break, close, log-off and shutdown; the system runs it on a thread of
// its own and the handler touches only immortal state and, under a lock that
// the destructor takes too, the live instance. After a close, log-off or
// shutdown the system ends the process once the handler returns, so the
// handler waits, up to 4 seconds, for this object's destruction: the tool's
// way out (a session stopped, files complete or absent) runs first.
class StopSignals {
public:
    // `onStop`, when given, is called once, on the watcher (Linux) or handler
    // (Windows) thread, when the first stop signal arrives (to wake a wait or
    // stop a session); it must not throw. Throws std::system_error when the
    // wake-up or the watcher cannot be made.
    explicit StopSignals(std::function<void()> onStop = {});
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    ~StopSignals();

    // True once a stop signal arrived. Any thread.
    bool Requested() const { return signal.load() != 0; }
    // What arrived, 0 when nothing did: SIGINT or SIGTERM; on Windows SIGINT
    // for Ctrl-C, SIGBREAK for Ctrl-Break, SIGTERM for close, log-off and
    // shutdown. Any thread.
    int Received() const { return signal.load(); }
    // Raised once a stop signal arrived, and stays so, for a wait; do not
    // lower it. Valid for the object's life.
    const WakeEvent& Event() const { return event; }

    // Turns `received` into the stop request, once (later calls do nothing).
    // Called by the platform's watcher or handler.
    void Deliver(int received) noexcept;

private:
    std::atomic<int> signal{0};
    std::atomic<bool> ending{false};
    WakeEvent event;
    std::function<void()> onStop;
    std::thread watcher;
};

// Waits for `session` to end, calling `onTick` every `pollMs` milliseconds
// while it runs; the first stop request of `signals` stops the session (once).
// Returns true when a stop was asked for. What `onTick` or the session throw
// passes on. The thread that started the session.
bool WaitForSessionEnd(ICaptureSession& session, const StopSignals& signals, std::uint32_t pollMs,
                       const std::function<void()>& onTick);

}  // namespace Vornet::Grabix::Tools

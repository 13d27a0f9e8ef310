// StopSignals over a console control handler.
#include <windows.h>

#include <csignal>
#include <mutex>
#include <system_error>

#include "tools/common/Signals.h"

namespace Vornet::Grabix::Tools {
namespace {

// What the handler, which runs on threads the system makes, may touch: made
// once and never destroyed, so that a handler still running at exit finds it.
struct HandlerState {
    std::mutex mutex;
    // The live instance; null while there is none.
    StopSignals* instance = nullptr;
    // Raised by the instance's destructor: a handler waiting after a close
    // lets the system end the process then.
    HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

HandlerState& State() {
    static HandlerState* const state = new HandlerState;
    return *state;
}

// How long the system is kept from ending the process after a close, log-off
// or shutdown: it allows about 5 seconds before it ends it anyway.
constexpr DWORD kCloseGraceMs = 4000;

// The stop signal a console control event stands for; 0 for none.
int SignalFor(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            return SIGTERM;
        default:
            return 0;
    }
}

BOOL WINAPI OnConsoleControl(DWORD type) {
    const int received = SignalFor(type);
    if (received == 0) return FALSE;
    HandlerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.instance) return FALSE;
        state.instance->Deliver(received);
    }
    // Returning from a close, log-off or shutdown ends the process: the tool's
    // way out gets its time first.
    if (received == SIGTERM && state.ended) WaitForSingleObject(state.ended, kCloseGraceMs);
    return TRUE;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : onStop(std::move(onStop)) {
    HandlerState& state = State();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.instance = this;
    }
    if (state.ended) ResetEvent(state.ended);
    if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        const DWORD error = GetLastError();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.instance = nullptr;
        throw std::system_error(static_cast<int>(error), std::system_category(), "SetConsoleCtrlHandler");
    }
}

StopSignals::~StopSignals() {
    HandlerState& state = State();
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    {
        // Waits for a handler that is delivering to this instance.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.instance = nullptr;
    }
    if (state.ended) SetEvent(state.ended);
}

}  // namespace Vornet::Grabix::Tools

// What StopSignals does on both platforms once a stop signal arrived.
#include "tools/common/Signals.h"

namespace Vornet::Grabix::Tools {

// Records the first stop signal and carries it to a capture session. Deliver publishes the signal
// before raising the event and calling onStop, so both find Requested() true.
void StopSignals::Deliver(int received) noexcept {
    int none = 0;
    if (!signal.compare_exchange_strong(none, received)) return;
    event.Raise();
    if (onStop) onStop();
}

bool WaitForSessionEnd(ICaptureSession& session, const StopSignals& signals, std::uint32_t pollMs,
                       const std::function<void()>& onTick) {
    bool stopping = false;
    while (!session.Wait(pollMs)) {
        if (signals.Requested() && !stopping) {
            stopping = true;
            // Stop only asks; the loop keeps waiting and ticking until Wait reports the end.
            session.Stop();
        }
        onTick();
    }
    return stopping;
}

}  // namespace Vornet::Grabix::Tools

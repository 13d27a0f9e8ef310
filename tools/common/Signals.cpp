// What StopSignals does on both platforms once a stop signal arrived.
#include "tools/common/Signals.h"

namespace Vornet::Grabix::Tools {

void StopSignals::Deliver(int received) noexcept {
    int none = 0;
    if (!signal.compare_exchange_strong(none, received)) return;
    event.Raise();
    if (onStop) onStop();
}

}  // namespace Vornet::Grabix::Tools

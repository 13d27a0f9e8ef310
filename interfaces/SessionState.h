// The states a capture session passes through.
#pragma once

#include <cstdint>

#include "foundation/Export.h"

namespace Vornet {
namespace Grabix {

// Idle until the first Start; Running while its thread works; then one of the
// three end states, which stays until the next Start. The values are part of
// the binary contract.
enum class SessionState : std::int32_t {
    Idle = 0,
    Running = 1,
    Completed = 2,  // the work is done
    Stopped = 3,    // Stop (or the last handle's drop) ended it early
    Failed = 4,     // an error ended it; GetDescription says which
};

// "Idle", "Running", "Completed", "Stopped", "Failed"; "unknown" for any other
// value. Never fails; any thread.
GRABIX_INTERFACES_API const char* ToText(SessionState state);

// True for Completed, Stopped and Failed. Never fails; any thread.
constexpr bool IsEndState(SessionState state) {
    return state == SessionState::Completed || state == SessionState::Stopped || state == SessionState::Failed;
}

}  // namespace Grabix
}  // namespace Vornet

// The allocation-failure hook of the sweep executable: its replaced global
// operator new fails on a chosen allocation of an armed thread.
#pragma once

#include <ostream>

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {
namespace FaultInjection {

enum class Mode {
    // Only the chosen allocation fails; later ones succeed.
    Once,
    // The chosen allocation and every later one of the thread fail.
    FromThenOn,
};

// Arms the calling thread: counting from now, its allocation number
// `failurePoint` (1 for the next one) fails, as `mode` says. Allocations of
// other threads are never failed.
void Arm(long failurePoint, Mode mode) noexcept;

// Disarms the calling thread. Returns true when the failure point was reached
// since Arm.
bool Disarm() noexcept;

inline const char* ModeName(Mode mode) { return mode == Mode::Once ? "Once" : "FromThenOn"; }
inline void PrintTo(Mode mode, std::ostream* out) { *out << ModeName(mode); }

// Blocks handed out by operator new (any form, any thread) and not yet freed.
long LiveAllocations() noexcept;

}  // namespace FaultInjection
}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

// Counters that the reliability tests share with their scenario plug-ins: live
// objects, entry points run, and the knobs the tests turn.
#pragma once

#include <array>
#include <atomic>
#include <string>

#define GRABIX_REL_KIT_API __attribute__((visibility("default")))

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {

// The three places of the built-in plug-in list, in loading order.
enum Slot : int { kCommon = 0, kCamcorder = 1, kCamera = 2, kSlots = 3 };

// One instance per process, in the kit library that both the test executables
// and the scenario plug-ins link, so that both sides see the same counters.
// Every member may be read and written from any thread.
struct ScenarioLedger {
    // Counted objects alive now.
    std::atomic<int> liveMonitors{0};
    std::atomic<int> liveListeners{0};
    std::atomic<int> liveSessions{0};
    // Creator states (objects held inside registered creators) alive now, and
    // destructions of a state that was already destroyed (must stay 0).
    std::atomic<int> liveStates{0};
    std::atomic<int> repeatedStateDestructions{0};
    // Entry points of scenario plug-ins that started and that ran to their end.
    std::array<std::atomic<int>, kSlots> entriesStarted{};
    std::array<std::atomic<int>, kSlots> entriesFinished{};
    // CaptureExceptions that plug-ins caught from a Create they called in their
    // entry point.
    std::atomic<int> refusedCreates{0};
    // While set, scenario entry points that honour it throw at their start.
    std::atomic<bool> failEntries{false};
};

GRABIX_REL_KIT_API ScenarioLedger& Ledger();

// Creator states report their birth and death here, so that a state destroyed
// twice is counted in repeatedStateDestructions instead of going unnoticed.
// Any thread. NoteStateBorn throws std::bad_alloc.
GRABIX_REL_KIT_API void NoteStateBorn(const void* state);
GRABIX_REL_KIT_API void NoteStateDied(const void* state) noexcept;

// The slot of a built-in plug-in name ("GrabixCommon" ...). Throws
// std::invalid_argument for any other name.
GRABIX_REL_KIT_API Slot SlotOf(const std::string& pluginName);

}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

// What the plug-ins of the "counted" scenario register, slot by slot. The
// plug-ins register from these tables and the tests derive their expectations
// from the same tables.
#pragma once

#include <cstddef>

namespace Vornet {
namespace Grabix {
namespace ReliabilityTests {

enum class Registration {
    CameraMonitor,
    AvchdMonitor,
    CameraSession,
    AvchdSession,
    MonitorAggregator,
    SessionAggregator,
    Listener
};

struct CountedRegistration {
    Registration what;
    // The implementation name; the aggregators and the listener have none.
    const char* name;
};

// Each slot's registrations, in call order. The camera slot repeats "Alpha",
// which the factory drops (the first registration of a name wins).
inline constexpr CountedRegistration kCountedCommon[] = {
    {Registration::CameraMonitor, "Alpha"},
    {Registration::CameraMonitor, "Beta"},
    {Registration::CameraSession, "AlphaSession"},
    {Registration::Listener, ""},
};
inline constexpr CountedRegistration kCountedCamcorder[] = {
    {Registration::AvchdMonitor, "Tape"},
    {Registration::AvchdSession, "TapeSession"},
};
inline constexpr CountedRegistration kCountedCamera[] = {
    {Registration::MonitorAggregator, "Aggregate"},
    {Registration::SessionAggregator, "AggregateSession"},
    {Registration::CameraMonitor, "Gamma"},
    {Registration::CameraMonitor, "Alpha"},
};

struct CountedSlotTable {
    const CountedRegistration* entries;
    std::size_t size;
};

inline constexpr CountedSlotTable kCountedSlots[] = {
    {kCountedCommon, sizeof(kCountedCommon) / sizeof(kCountedCommon[0])},
    {kCountedCamcorder, sizeof(kCountedCamcorder) / sizeof(kCountedCamcorder[0])},
    {kCountedCamera, sizeof(kCountedCamera) / sizeof(kCountedCamera[0])},
};

}  // namespace ReliabilityTests
}  // namespace Grabix
}  // namespace Vornet

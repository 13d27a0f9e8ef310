// The devices and names that the scenario plug-ins report, shared with the
// tests that check the probe's report of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "interfaces/DeviceInfo.h"

namespace ProbeScenario {

using Vornet::Grabix::DeviceInfo;
using Vornet::Grabix::DeviceKind;

// mixed: GrabixCommon registers these monitors and an aggregator of both.
inline const std::string kMixedCameraImplementation = "ProbeCams";
inline const std::string kMixedAvchdImplementation = "ProbeAvchd";
inline const std::string kMixedAggregatorImplementation = "ProbeAggregate";
inline const DeviceInfo kMixedCamera0{"cam-0", "Probe Camera 0", "/dev/probe-cam0", DeviceKind::Camera};
inline const DeviceInfo kMixedCamera1{"cam-1", "Probe Camera 1", "/dev/probe-cam1", DeviceKind::Camera};
inline const DeviceInfo kMixedCamcorder{"avchd-0", "Probe Camcorder", "/media/probe-avchd0", DeviceKind::AVCHD};
// mixed: GrabixCamera registers this empty camera monitor, then throws.
inline const std::string kThrowingImplementation = "ProbeLate";
inline const std::string kThrowingMessage = "probe scenario: registration refused";

// follow: GrabixCamera's monitor announces this device and removes it again.
inline const std::string kFollowImplementation = "Delayed";
inline const DeviceInfo kFollowDevice{"follow-0", "Follow Camera", "/dev/probe-follow0", DeviceKind::Camera};
inline constexpr std::chrono::milliseconds kFollowDelay{250};

// broken: GrabixCamera registers a monitor whose creator throws, and a healthy one.
inline const std::string kBrokenImplementation = "Broken";
inline const std::string kBrokenMessage = "probe scenario: device table unreadable";
inline const std::string kHealthyImplementation = "Healthy";
inline const DeviceInfo kHealthyCamera{"healthy-0", "Healthy Camera", "/dev/probe-healthy0", DeviceKind::Camera};

// hostile: GrabixCommon registers a camera monitor whose devices carry
// control characters (one forges a report line and clears the screen) and a
// kind value the probe does not know, and an aggregator that lists them too.
inline const std::string kHostileImplementation = "ProbeHostile";
inline const std::string kHostileAggregatorImplementation = "ProbeHostileAggregate";
inline const DeviceInfo kHostileCamera{"evil\n0", "Evil\nGrabix 9.9.9\x1b[2J", "/dev/evil\r0", DeviceKind::Camera};
inline constexpr std::int32_t kUnknownKindValue = 7;
inline const DeviceInfo kOddKindDevice{"odd-0", "Odd Kind", "/dev/odd0", static_cast<DeviceKind>(kUnknownKindValue)};

// exiting: GrabixCamera's static constructor ends the process with this status.
inline constexpr int kExitingStatus = 3;

// further: the plug-in ProbeExtra, outside the built-in list, adds this camera monitor.
inline const std::string kExtraPluginName = "ProbeExtra";
inline const std::string kExtraImplementation = "ProbeExtraCams";
inline const DeviceInfo kExtraCamera{"extra-0", "Extra Camera", "/dev/probe-extra0", DeviceKind::Camera};

// unresolved: GrabixCamera needs this function, which nothing defines.
inline const std::string kUnresolvedSymbol = "ProbeNowhereToBeFound";

// sessions: GrabixCommon registers a camera and an AVCHD monitor and default
// sessions for both: the card holds two recordings, the broken card's session
// cannot be made, the camera offers two formats.
inline const std::string kSessionCamImplementation = "ProbeSessionCams";
inline const std::string kSessionAvchdImplementation = "ProbeSessionAvchd";
inline const DeviceInfo kSessionCamera{"scam-0", "Session Camera", "/dev/probe-scam0", DeviceKind::Camera};
inline const DeviceInfo kSessionCard{"card-0", "Session Card", "/media/probe-card0", DeviceKind::AVCHD};
inline const DeviceInfo kBrokenCard{"card-1", "Broken Card", "/media/probe-card1", DeviceKind::AVCHD};
inline const std::string kBrokenCardMessage = "probe scenario: the card cannot be read";
inline constexpr std::uint64_t kRecordingBytes[] = {1000, 2048};

}  // namespace ProbeScenario

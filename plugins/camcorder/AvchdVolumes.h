// The device source of the "AVCHD" monitor on this platform.
#pragma once

#include <memory>

#include "support/DeviceSource.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

// Makes the source that lists the volumes holding an AVCHD structure: the
// mount table's volumes on Linux (AvchdVolumeSource), the drive letters on
// Windows. Reads its settings from the environment on the calling thread.
// Throws CaptureException when the source cannot work at all (the mount
// table cannot be read; no timer or window class on Windows).
std::unique_ptr<DeviceSource> CreateAvchdVolumeSource();

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

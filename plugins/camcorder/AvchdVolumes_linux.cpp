// The "AVCHD" monitor's source on Linux: the mount table's volumes.
#include "camcorder/AvchdVolumes.h"

#include "camcorder/AvchdVolumeSource.h"

namespace Vornet {
namespace Grabix {
namespace Plugins {

std::unique_ptr<DeviceSource> CreateAvchdVolumeSource() {
    return std::make_unique<AvchdVolumeSource>(AvchdSettings::FromEnvironment());
}

}  // namespace Plugins
}  // namespace Grabix
}  // namespace Vornet

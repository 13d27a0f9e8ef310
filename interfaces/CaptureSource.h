// Capture sources made from what a device monitor reports.
#pragma once

#include <memory>

#include "foundation/Export.h"
#include "interfaces/DeviceInfo.h"
#include "interfaces/ICaptureSource.h"

namespace Vornet {
namespace Grabix {

// A source with the device's id, name, path and kind, for a session
// initializer. Throws only std::bad_alloc. Threads: any.
GRABIX_INTERFACES_API std::shared_ptr<const ICaptureSource> MakeCaptureSource(const DeviceInfo& device);

}  // namespace Grabix
}  // namespace Vornet

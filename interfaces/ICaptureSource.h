// One source of a capture session: the entry of a session initializer.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Export.h"

namespace Vornet {
namespace Grabix {

// The declaration order is part of the binary contract: the kind query is the
// third virtual operation and the path the fourth. Kind 1 marks an AVCHD
// source (see DeviceKind). MakeCaptureSource (interfaces/CaptureSource.h)
// makes one from a monitor's DeviceInfo.
class GRABIX_INTERFACES_API ICaptureSource {
public:
    virtual std::string GetId() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::int32_t GetKind() const = 0;
    // The device node (camera) or the mount point (AVCHD volume).
    virtual std::string GetPath() const = 0;
    virtual ~ICaptureSource();
};

}  // namespace Grabix
}  // namespace Vornet
